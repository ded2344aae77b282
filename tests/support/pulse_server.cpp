/*
 * Connects the audio tests to a PulseAudio server and measures the sound that passes through it. A
 * global test environment adopts the server's variables before the tests run, into the process and
 * into one shared state from which `pactl` and `play` start their child processes.
 * `MonitorRecorder` captures what a sink plays into a `Recording`, which keeps samples and arrival
 * times under a mutex because chunks come in while a test reads. The timing queries assume mono
 * sound at 16 kHz.
 */
#include "support/pulse_server.h"

#include "audio/audio_devices.h"
#include "support/qt_application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace quorvane::test {

namespace {

const QString script = QStringLiteral(QUORVANE_SOURCE_DIR "/tests/audio/pulse/pulse_server.sh");

// `unavailable` holds the reason why there is no server and is empty once one has been adopted.
struct ServerState {
    QString dir;
    QString unavailable = QStringLiteral("not set up");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

ServerState& state() {
    static ServerState s;
    return s;
}

// Reads DIR/env and puts its variables into this process (before any libpulse use).
bool adopt(const QString& dir) {
    QFile file(dir + "/env");
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    ServerState& s = state();
    s.dir = dir;
    // A server that reported itself unavailable still counts as adopted, so no second start is
    // tried; only a missing or unreadable env file returns false.
    if (text.startsWith("unavailable:")) {
        s.unavailable = text.mid(12).trimmed();
        return true;
    }
    for (const QString& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Skips lines without a name. Cutting at the first '=' keeps any later ones in the value.
        if (eq <= 0) continue;
        const QByteArray name = line.left(eq).toUtf8(), value = line.mid(eq + 1).toUtf8();
        ::setenv(name.constData(), value.constData(), 1);
        // Needed besides `setenv`: child processes are given this copy, which was taken from the
        // environment before the server's variables were known.
        s.env.insert(line.left(eq), line.mid(eq + 1));
    }
    s.unavailable.clear();
    return true;
}

// Normally ctest's fixture has started the server; a test binary run by hand starts its own.
class PulseEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        app_.SetUp();
        if (adopt(QStringLiteral(QUORVANE_BINARY_DIR "/audio-pulse"))) return;
        own_ = std::make_unique<QTemporaryDir>();
        QProcess::execute("bash", {script, "start", own_->path()});
        if (!adopt(own_->path())) state().unavailable = "the server script wrote nothing";
    }
    void TearDown() override {
        // The stop script is handed the folder, so it must run before the folder is removed.
        if (own_) QProcess::execute("bash", {script, "stop", own_->path()});
        own_.reset();
        app_.TearDown();  // while Qt's own globals still exist
    }

  private:
    QtApplicationEnvironment<QCoreApplication> app_;
    std::unique_ptr<QTemporaryDir> own_;
};

// Registered during static initialisation, ahead of the test run; GoogleTest takes ownership of
// the object.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

}  // namespace

QString serverUnavailable() {
    return state().unavailable;
}
QString pulseDir() {
    return state().dir;
}

// Waits up to ten seconds and returns only standard output, so a failed command usually shows up
// as empty text.
QString pactl(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(state().env);
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int countLines(const QString& text) {
    return static_cast<int>(text.split('\n', Qt::SkipEmptyParts).size());
}

// Blocks until pacat has exited. `sound` is interleaved by channel. The ASSERT macros only leave
// this function, so a caller that must stop has to check for the failure itself.
void play(const QString& sink, int rate, int channels, const std::vector<float>& sound) {
    // The server may drop the first few milliseconds of a new stream; let them be silence.
    std::vector<float> frames(static_cast<std::size_t>(rate / 5 * channels), 0.0f);
    frames.insert(frames.end(), sound.begin(), sound.end());
    // Silence of a fifth of a second goes on both ends: 48000 Hz stereo gives 9600 frames, or
    // 19200 values, each time.
    frames.resize(frames.size() + static_cast<std::size_t>(rate / 5 * channels), 0.0f);
    QProcess p;
    p.setProcessEnvironment(state().env);
    p.start("pacat",
            {"--playback", "-d", sink, "--format=float32le", QString("--rate=%1").arg(rate),
             QString("--channels=%1").arg(channels), "--latency-msec=100", "--raw"});
    ASSERT_TRUE(p.waitForStarted(5000));
    p.write(reinterpret_cast<const char*>(frames.data()),
            static_cast<qint64>(frames.size() * sizeof(float)));
    // Signals the end of input; without it pacat would keep waiting for more sound and the wait
    // below would time out.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// `signs` sets the number of channels and scales each one: {1, -1} gives two channels in opposite
// phase, which cancel when mixed to mono. At 16000 Hz, half a second of that is 8000 frames and
// 16000 values.
std::vector<float> tone(int rate, std::vector<float> signs, double seconds, double freq,
                        float amplitude) {
    const std::size_t frames = static_cast<std::size_t>(std::lround(rate * seconds));
    const std::size_t channels = signs.size();
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = amplitude * static_cast<float>(
                                        std::sin(2 * std::numbers::pi * freq * double(i) / rate));
        for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = v * signs[c];
    }
    return out;
}

std::optional<AudioDevice> deviceByUid(const QString& uid) {
    for (const AudioDevice& d : AudioDevices::all()) {
        if (d.uid == uid) return d;
    }
    return std::nullopt;
}

// Covers the half-open range [from, to), where `to` must not exceed the size of `s`. An empty
// range gives 0 instead of a division by zero.
double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    if (to <= from) return 0;
    double acc = 0;
    for (std::size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
    return std::sqrt(acc / double(to - from));
}

// Returns a half-open span from the first to the last loud sample, quiet gaps included: {0, 0.5,
// 0, 0.5, 0} with threshold 0.1 gives {1, 4}. Silence gives {0, 0}.
std::pair<std::size_t, std::size_t> loudSpan(const std::vector<float>& s, float threshold) {
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) > threshold) {
            first = std::min(first, i);
            last = i + 1;
        }
    }
    return first < last ? std::pair{first, last} : std::pair<std::size_t, std::size_t>{0, 0};
}

void Recording::add(std::vector<float> chunk) {
    // Taken before the lock, so that waiting for a reader does not make the chunk look late.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    // Stores the total after this chunk: two chunks of 160 samples give ends 160 and 320, so
    // sample 200 belongs to the second.
    chunks_.emplace_back(samples_.size(), now);
}

std::vector<float> Recording::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::size_t Recording::size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

// The time at which the chunk holding the sample came in. An index past the end gives the last
// chunk's time, and an empty recording the clock's epoch.
Clock::time_point Recording::arrival(std::size_t index) const {
    std::lock_guard lock(mutex_);
    for (const auto& [end, at] : chunks_) {
        if (index < end) return at;
    }
    return chunks_.empty() ? Clock::time_point{} : chunks_.back().second;
}

Clock::time_point Recording::timeOf(std::size_t index) const {
    std::lock_guard lock(mutex_);
    for (const auto& [end, at] : chunks_) {
        if (index < end) {
            // Counts back from the chunk's last sample, which is taken to be as old as the
            // arrival: in a chunk ending at 320, sample 160 lies 159 samples, about 9.9 ms,
            // earlier.
            return at - std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(double(end - 1 - index) / 16000.0));
        }
    }
    return chunks_.empty() ? Clock::time_point{} : chunks_.back().second;
}

std::optional<Clock::time_point> Recording::lastLoud(float threshold) const {
    // Works on a copy, with the lock released, because `arrival` takes the same non-recursive
    // mutex. Chunks added meanwhile go behind these samples, so the index stays valid.
    const auto s = samples();
    const auto [first, last] = loudSpan(s, threshold);
    if (last == 0) return std::nullopt;
    return arrival(last - 1);
}

std::size_t Recording::loudLength(std::size_t from, float threshold) const {
    std::vector<float> s = samples();
    // Limited to the size, so a start beyond the end leaves nothing and the length is 0.
    s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(from, s.size())));
    const auto [first, last] = loudSpan(s, threshold);
    return last - first;
}

std::vector<Clock::time_point> Recording::onsets(std::size_t from, double gap,
                                                 float threshold) const {
    const std::vector<float> s = samples();
    std::vector<Clock::time_point> found;
    std::optional<std::size_t> last;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (std::fabs(s[i]) < threshold) continue;
        // The gap runs from the last counted onset, not from the last loud sample. With a gap of
        // 0.5 s (8000 samples), loud samples at 100, 5000 and 8200 give onsets at 100 and 8200, so
        // a sound longer than the gap counts more than once.
        if (last && i - *last < std::size_t(gap * 16000)) continue;
        last = i;
        found.push_back(timeOf(i));
    }
    return found;
}

MonitorRecorder::MonitorRecorder(const QString& sink, bool makeDefault)
    : capture_(std::make_unique<AudioCapture>()) {
    if (makeDefault) {
        previousDefault_ = pactl({"get-default-sink"}).trimmed();
        pactl({"set-default-sink", sink});
    }
    // Set before the capture starts, so that the first chunks are not missed.
    capture_->onSamples = [this](std::vector<float> c) { recording.add(std::move(c)); };
    const auto monitor = deviceByUid(sink + ".monitor");
    EXPECT_TRUE(monitor) << sink.toStdString();
    if (monitor) capture_->start(monitor->id);
    // Waits for more than 0.2 s of sound, so the capture is running before the test plays
    // anything; after three seconds it goes on regardless.
    waitUntil([this] { return recording.size() > 3200; }, std::chrono::seconds(3));
}

MonitorRecorder::~MonitorRecorder() {
    // Stops the capture first, since its callback writes to a member of this object.
    capture_->stop();
    if (!previousDefault_.isEmpty()) pactl({"set-default-sink", previousDefault_});
}

}  // namespace quorvane::test
