/*
 * Reads both sounds into memory at construction and plays them, or a caller's clip, as
 * PlaybackStream objects on the shared PulseConnection. play() adds a stream to active_, where
 * several may sound at once, while playClip() keeps a single stream in clip_ and replaces it. Both
 * members are touched under the connection lock. Ended streams stay in active_ until the next
 * play() or playing() removes them.
 */
#include "audio/sound_player.h"

#include "audio/playback_stream.h"
#include "audio/pulse_connection.h"

#include <sndfile.h>

#include <QCoreApplication>
#include <QDir>

namespace quorvane {

namespace {

// Counts frames, not time: 480000 frames last 10 s at 48 kHz but 30 s at 16 kHz.
constexpr sf_count_t maxClipFrames = 10 * 48000;  // the sounds are short; refuse anything else

// Reads a short sound file as mono float (channels averaged).
std::vector<float> readClip(const QString& path, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> mono;
    // A file that fails these checks still reaches sf_close() and gives an empty vector, with
    // `rate` left as it was.
    if (info.channels > 0 && info.channels <= 8 && info.samplerate > 0 && info.frames > 0 &&
        info.frames <= maxClipFrames) {
        std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
        const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
        // Sized by what was really read, so a file shorter than its header claims gets no false
        // silence at its end.
        mono.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
        for (std::size_t i = 0; i < mono.size(); ++i) {
            float sum = 0;
            // Samples are interleaved: in stereo, frame 3 is at indices 6 and 7.
            for (int c = 0; c < info.channels; ++c) sum += frames[i * info.channels + c];
            mono[i] = sum / static_cast<float>(info.channels);
        }
        rate = info.samplerate;
    }
    sf_close(file);
    return mono;
}

}  // namespace

QString SoundPlayer::defaultFolder() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../share/quorvane/sounds"));
}

QString SoundPlayer::fileName(Sound sound) {
    return sound == Sound::alert ? QStringLiteral("alert.wav") : QStringLiteral("beep.wav");
}

SoundPlayer::SoundPlayer(const QString& folder) {
    for (Sound sound : {Sound::alert, Sound::beep}) {
        Clip& clip = clips_[static_cast<std::size_t>(sound)];
        clip.samples = readClip(QDir(folder).filePath(fileName(sound)), clip.rate);
    }
}

SoundPlayer::~SoundPlayer() {
    // The streams are destroyed here because the members' own destruction would come after the
    // lock is released.
    PulseConnection::Lock lock(PulseConnection::shared());
    active_.clear();
    clip_.reset();
}

bool SoundPlayer::has(Sound sound) const {
    return !clips_[static_cast<std::size_t>(sound)].samples.empty();
}

// The caller must hold the PulseConnection lock.
void SoundPlayer::reap() {
    active_.remove_if([](const std::unique_ptr<PlaybackStream>& p) { return p->ended(); });
}

int SoundPlayer::playing() {
    PulseConnection::Lock lock(PulseConnection::shared());
    reap();
    return static_cast<int>(active_.size());
}

void SoundPlayer::play(Sound sound) {
    const Clip& clip = clips_[static_cast<std::size_t>(sound)];
    if (clip.samples.empty()) return;
    PulseConnection& connection = PulseConnection::shared();
    if (connection.inLoopThread()) return;
    PulseConnection::Lock lock(connection);
    reap();
    pa_context* context = connection.tryContext(lock);
    if (!context) return;
    active_.push_back(
        std::make_unique<PlaybackStream>(context, clip.samples, clip.rate, QByteArray(), nullptr));
}

void SoundPlayer::playClip(std::vector<float> samples, int rate) {
    PulseConnection& connection = PulseConnection::shared();
    if (connection.inLoopThread()) return;
    PulseConnection::Lock lock(connection);
    // Stopped before the arguments are checked, so an empty clip or a rate of 0 still silences the
    // one playing.
    if (clip_) clip_->stop();
    clip_.reset();
    if (samples.empty() || rate <= 0) return;
    pa_context* context = connection.tryContext(lock);
    if (!context) return;
    clip_ =
        std::make_unique<PlaybackStream>(context, std::move(samples), rate, QByteArray(), nullptr);
}

void SoundPlayer::stopClip() {
    PulseConnection& connection = PulseConnection::shared();
    if (connection.inLoopThread()) return;
    PulseConnection::Lock lock(connection);
    if (clip_) clip_->stop();
    clip_.reset();
}

bool SoundPlayer::clipPlaying() {
    PulseConnection::Lock lock(PulseConnection::shared());
    // An ended clip stays in clip_ until it is replaced or stopped, so the pointer alone does not
    // mean sound.
    return clip_ && !clip_->ended();
}

}  // namespace quorvane
