/*
 * Turns text into speech samples and plays them, as jobs on a pool with a single thread. speak()
 * renders and plays within one job, while render() and play() queue the two halves separately;
 * exceptions reach the caller through the future. stop() raises stopRequested_, which the jobs
 * check between steps and while they wait, and a new speak(), render() or play() clears it.
 * playback_ points at the stream being played and is used under the PulseConnection lock.
 */
#include "audio/speaker.h"

#include "audio/audio_error.h"
#include "audio/espeak_engine.h"
#include "audio/playback_stream.h"
#include "audio/pulse_connection.h"
#include "audio/speaker_error.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Locale codes come as "en-GB", "en_GB" or "en-gb"; espeak writes "en-gb".
QString normalised(const QString& locale) {
    return locale.toLower().replace('_', '-');
}

// Filled in by the sink callback in playNow(), which gets it as its user data pointer.
struct SinkQuery {
    PulseConnection* connection = nullptr;
    bool found = false;
    QByteArray name;
};

}  // namespace

Speaker::Speaker(FestivalEngine festival) : festival_(std::move(festival)) {
    // With one thread, queued jobs run in turn, so two renderings or playbacks of this Speaker
    // never overlap.
    pool_.setMaxThreadCount(1);
}

Speaker::~Speaker() {
    // Jobs capture `this`, so the destructor must wait for them; stopping first keeps that wait
    // short.
    stop();
    pool_.waitForDone();
}

int Speaker::wordsPerMinute(float rate) {
    // Linear around espeak's normal 175 wpm at 0.5, within the range espeak accepts.
    const double wpm = 175.0 + (static_cast<double>(rate) - 0.5) * 350.0;
    // Rate 0.5 gives 175 and 1.0 gives 350; 0 would give 0 and is raised to 80.
    return static_cast<int>(std::lround(std::clamp(wpm, 80.0, 450.0)));
}

std::optional<SpeechVoice> Speaker::bestVoice(const QString& localeID,
                                              const QList<SpeechVoice>& voices) {
    const QString locale = normalised(localeID);
    const QString lang = locale.left(2);
    std::optional<SpeechVoice> best;
    int bestScore = -1;
    for (const SpeechVoice& voice : voices) {
        const QString language = normalised(voice.language);
        // Only the first two letters have to match, so "en-us" can serve "en-gb". An empty locale
        // is refused explicitly, since every string starts with an empty one.
        if (lang.isEmpty() || !language.startsWith(lang)) continue;
        // Quality outweighs region: quality 2 in another region scores 20, quality 1 in the exact
        // locale 15. The 5 only decides between voices of equal quality.
        const int score = 10 * voice.quality + (language == locale ? 5 : 0);
        // Strictly greater, so the earlier voice in the list wins a tie; voiceFor() relies on this
        // order.
        if (score > bestScore) {
            bestScore = score;
            best = voice;
        }
    }
    return best;
}

std::optional<SpeechVoice> Speaker::bestVoice(const QString& localeID) {
    return bestVoice(localeID, FestivalEngine().voices() + EspeakEngine::shared().voices());
}

std::optional<SpeechVoice> Speaker::voiceFor(const QString& localeID, VoiceChoice choice) const {
    QList<SpeechVoice> voices = EspeakEngine::shared().voices();
    // Listed first, so that Festival wins a tie.
    if (choice == VoiceChoice::best) voices = festival_.voices() + voices;
    return bestVoice(localeID, voices);
}

QFuture<void> Speaker::speak(QString text, QString localeID, std::optional<quint32> outputDeviceID,
                             float rate, VoiceChoice choice) {
    // Cleared here, on the caller's thread, so that a stop() right after speak() counts.
    stopRequested_ = false;
    return QtConcurrent::run(
        &pool_, [this, text, localeID, outputDeviceID, rate, choice](QPromise<void>& promise) {
            try {
                Speech speech = renderNow(text, localeID, rate, Ending::pause, choice);
                // A stop during rendering skips playback, and the future then finishes without an
                // error.
                if (!stopRequested_) playNow(std::move(speech), outputDeviceID);
            } catch (...) {
                promise.setException(std::current_exception());
            }
            // Outside the try block, so the state returns to idle after a failure too.
            state_ = State::idle;
        });
}

QFuture<Speaker::Speech> Speaker::render(QString text, QString localeID, float rate, Ending ending,
                                         VoiceChoice choice) {
    stopRequested_ = false;
    return QtConcurrent::run(
        &pool_, [this, text, localeID, rate, ending, choice](QPromise<Speech>& promise) {
            try {
                // A stopped rendering gives an empty Speech as its result, not an exception.
                promise.addResult(renderNow(text, localeID, rate, ending, choice));
            } catch (...) {
                promise.setException(std::current_exception());
            }
            state_ = State::idle;
        });
}

QFuture<void> Speaker::play(Speech speech, std::optional<quint32> outputDeviceID) {
    stopRequested_ = false;
    // `mutable` lets the job move the captured samples on to playNow() instead of copying them.
    return QtConcurrent::run(&pool_, [this, speech = std::move(speech),
                                      outputDeviceID](QPromise<void>& promise) mutable {
        try {
            if (!stopRequested_) playNow(std::move(speech), outputDeviceID);
        } catch (...) {
            promise.setException(std::current_exception());
        }
        state_ = State::idle;
    });
}

Speaker::Speech Speaker::renderNow(const QString& text, const QString& localeID, float rate,
                                   Ending ending, VoiceChoice choice) {
    state_ = State::rendering;
    if (stopRequested_) return {};
    const auto stopped = [this] { return stopRequested_.load(); };
    Speech speech;
    float silence = silenceLevel;
    const std::optional<SpeechVoice> voice = voiceFor(localeID, choice);
    if (voice && voice->engine == SpeechEngine::festival) {
        // The same pace as espeak's at this rate, relative to the voice's own.
        const double speed = wordsPerMinute(rate) / double(wordsPerMinute(0.5f));
        if (auto rendered = festival_.render(text, *voice, speed, stopped)) {
            speech.samples = std::move(rendered->samples);
            speech.sampleRate = rendered->sampleRate;
            // The threshold for silence depends on the engine that made the samples.
            silence = festivalSilenceLevel;
        }
        // Without this check, a Festival rendering cut short by stop() would look like a failure
        // and start espeak.
        if (stopRequested_) return {};
    }
    if (speech.samples.empty()) {
        // espeak's voice, also when Festival failed: a reply in a worse voice beats none.
        EspeakEngine& engine = EspeakEngine::shared();
        speech.sampleRate = engine.sampleRate();
        // The voice is chosen again among espeak's own, because `voice` may be a Festival one.
        speech.samples = engine.render(text, voiceFor(localeID, VoiceChoice::espeak), localeID,
                                       wordsPerMinute(rate), stopped);
    }
    if (stopRequested_) return {};
    std::vector<float>& samples = speech.samples;
    const auto loud = [silence](float s) { return std::fabs(s) > silence; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    // A rendering of pure silence (nothing speakable in the text) is no audio either: playing
    // it would report a transmission that never went on air.
    if (first == samples.end()) throw SpeakerError::noAudio();
    if (ending == Ending::tight) {
        // base() of the reverse iterator is one past the last loud sample, so that sample is kept:
        // loud from 100 to 900 leaves 801 samples.
        const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        samples = std::vector<float>(first, last);
    } else {
        // Here the start is left untrimmed and zeros are added at the end; 100 ms at 16000 Hz
        // would be 1600 of them.
        samples.resize(
            samples.size() + static_cast<std::size_t>(speech.sampleRate) * pauseAfterMs / 1000,
            0.0f);
    }
    return speech;
}

void Speaker::playNow(Speech speech, std::optional<quint32> outputDeviceID) {
    // The empty Speech of a stopped rendering ends here, before the sound server is contacted.
    if (speech.samples.empty()) return;
    std::vector<float> samples = std::move(speech.samples);
    const int sampleRate = speech.sampleRate;
    PulseConnection& connection = PulseConnection::shared();
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context(lock);

    QByteArray sinkName;
    if (outputDeviceID) {
        SinkQuery sink;
        sink.connection = &connection;
        connection.finish(lock, pa_context_get_sink_info_by_index(
                                    context, *outputDeviceID,
                                    [](pa_context*, const pa_sink_info* info, int eol, void* d) {
                                        auto* q = static_cast<SinkQuery*>(d);
                                        // PulseAudio calls back with eol 0 for the sink and then
                                        // with a nonzero eol to close the list, or with a negative
                                        // eol on an error. Only that closing call signals the
                                        // waiting thread.
                                        if (eol == 0 && info) {
                                            q->found = true;
                                            // Copied into the QByteArray, because `info` is valid
                                            // only during the callback.
                                            q->name = info->name;
                                        }
                                        if (eol != 0) q->connection->signal();
                                    },
                                    &sink));
        if (!sink.found) {
            const int code = pa_context_errno(context);
            // The context may hold no error code although no sink was reported; "no such entity"
            // is used then.
            throw SpeakerError::device(code ? code : PA_ERR_NOENTITY);
        }
        sinkName = sink.name;
    }
    // Until playback_ is set, stop() has no stream to act on and can only raise the flag, so it is
    // checked once more here.
    if (stopRequested_) return;

    // Worked out before the samples are moved into the stream. 48000 samples at 24000 Hz make 2000
    // ms, so the wait below is bounded at 12 s.
    const auto length = std::chrono::milliseconds(
        static_cast<long long>(1000.0 * static_cast<double>(samples.size()) / sampleRate));
    // Speech meant for a chosen device (the radio) must not go on elsewhere when it goes away.
    PlaybackStream stream(
        context, std::move(samples), sampleRate, sinkName, [&connection] { connection.signal(); },
        !sinkName.isEmpty());
    playback_ = &stream;
    state_ = State::playing;
    // The drain ends the wait; a failing server fails the stream. The bound only guards
    // against a server that stops answering altogether.
    connection.waitFor(
        lock, [&] { return stream.ended() || stopRequested_; }, length + std::chrono::seconds(10));
    // The stream is a local object, so the pointer is cleared before the stream goes out of scope
    // and stop() could reach it.
    playback_ = nullptr;
    // Tested before the errors, so a requested stop is not reported as a failed playback.
    if (stopRequested_) {
        stream.stop();
        return;
    }
    // Tested before the general failure, so that losing the device gets its own error.
    if (stream.moved()) throw SpeakerError::deviceLost();
    if (stream.state() == PlaybackStream::State::failed) throw AudioError::server(stream.error());
    // Neither ended nor stopped means the wait ran into its time bound.
    if (!stream.ended()) throw AudioError::server(PA_ERR_TIMEOUT);
}

void Speaker::stop() {
    // Raised before the lock is taken, so a rendering sees it without waiting for the connection.
    stopRequested_ = true;
    PulseConnection& connection = PulseConnection::shared();
    PulseConnection::Lock lock(connection);
    if (playback_) playback_->stop();
    // Wakes the wait in playNow(), which then tests the flag again.
    connection.signal();
}

}  // namespace quorvane
