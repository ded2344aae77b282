// Capture: CPU share of one core per second of 48 kHz stereo input, for the conversion alone
// and for a real capture stream; latency from playing a click into a sink to the chunk that
// holds it reaching onSamples.

#include "audio/audio_capture.h"
#include "audio/audio_devices.h"
#include "audio/capture_converter.h"
#include "audio/festival_engine.h"
#include "audio/playback_stream.h"
#include "audio/pulse_connection.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Three benchmarks share one pattern: prepare the input or stream, measure inside the state loop,
// then turn the accumulated totals into counters. The conversion benchmark calls the converter
// directly on its own thread, so thread CPU time is enough. The stream benchmark works across
// threads and therefore reads the CPU time of the whole process. The click benchmark ignores CPU
// and passes a timestamp from the capture callback to the waiting loop through atomics. main has
// to settle which sound server the environment names before the benchmarks run, because the last
// two look up their devices by name.
double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Adds user and system time over all threads, so a caller that sleeps still sees the work done for
// it elsewhere.
double processCpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Searches the device list anew on each call; an empty result lets the caller skip its benchmark
// instead of failing.
std::optional<quint32> deviceId(const QString& uid) {
    for (const AudioDevice& d : AudioDevices::all()) {
        if (d.uid == uid) return d.id;
    }
    return std::nullopt;
}

// One second of 48 kHz stereo in 20 ms fragments, converted and handed over as the capture
// does (one vector per chunk).
void BM_CaptureConversion48kStereo(benchmark::State& state) {
    constexpr int rate = 48000, fragment = 960;
    std::vector<float> input(rate * 2);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // i / 2 is an integer division, so samples 0 and 1 both belong to frame 0 and the two
        // channels carry the same tone.
        input[i] =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * double(i / 2) / rate));
    }
    // Built once outside the loop, so its construction is not measured and one converter serves
    // all iterations.
    CaptureConverter converter(rate, 2);
    std::size_t delivered = 0;
    const double cpu0 = threadCpuSeconds();
    for (auto _ : state) {
        // f counts frames, while the span counts interleaved floats, hence the doubling: 48000 /
        // 960 gives 50 fragments of 1920 floats.
        for (std::size_t f = 0; f < rate; f += fragment) {
            converter.convert(std::span<const float>(input).subspan(f * 2, fragment * 2),
                              [&](std::span<const float> chunk) {
                                  std::vector<float> handed(chunk.begin(), chunk.end());
                                  benchmark::DoNotOptimize(handed.data());
                                  delivered += handed.size();
                              });
        }
    }
    const double cpu = threadCpuSeconds() - cpu0;
    // An iteration is one second of audio, so CPU seconds per iteration are already a share of a
    // core: 0.002 s reads as 0.2 percent.
    state.counters["core_percent"] = 100.0 * cpu / double(state.iterations());
    state.counters["out_per_s"] = double(delivered) / double(state.iterations());
}
BENCHMARK(BM_CaptureConversion48kStereo)->Unit(benchmark::kMicrosecond);

// A real record stream on a 48 kHz stereo monitor: the whole process's CPU while it runs,
// per second of input (includes libpulse's own work on the loop thread).
void BM_CaptureStream48kStereo(benchmark::State& state) {
    const auto id = deviceId("stereo_48k.monitor");
    if (!id) {
        state.SkipWithError("no stereo_48k.monitor (no test server)");
        return;
    }
    std::atomic<std::size_t> samples{0};
    AudioCapture capture;
    capture.onSamples = [&](std::vector<float> c) { samples += c.size(); };
    capture.start(*id);
    // Lets the stream start up before the first CPU reading, so that its setup cost stays out of
    // the result.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double cpu = 0, seconds = 0;
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += processCpuSeconds() - c0;
        // Divides by the time really elapsed, since a sleep may overrun: 0.04 s of CPU over 4 s
        // gives 1 percent.
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    capture.stop();
    state.counters["core_percent"] = 100.0 * cpu / seconds;
    state.counters["samples"] = double(samples.load());
}
BENCHMARK(BM_CaptureStream48kStereo)->Iterations(2)->Unit(benchmark::kMillisecond);

// A click played into radio_rx, captured from radio_rx.monitor.
void BM_ClickToOnSamples(benchmark::State& state) {
    const auto monitor = deviceId("radio_rx.monitor");
    if (!monitor) {
        state.SkipWithError("no radio_rx.monitor (no test server)");
        return;
    }
    // Holds the arrival time as a raw clock count; 0 means that nothing has been heard yet.
    std::atomic<Clock::rep> heard{0};
    std::atomic<bool> armed{false};
    AudioCapture capture;
    capture.onSamples = [&](std::vector<float> c) {
        if (!armed) return;
        for (float s : c) {
            // The burst peaks at 0.9, so its first cycle already passes this threshold.
            if (std::fabs(s) > 0.3f) {
                heard = Clock::now().time_since_epoch().count();
                // Disarming keeps later chunks of the same burst from overwriting the first
                // arrival time.
                armed = false;
                return;
            }
        }
    };
    capture.start(*monitor);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A 30 ms burst: the null sink drops streams of only a few milliseconds altogether.
    std::vector<float> click(48000 * 30 / 1000);
    for (std::size_t i = 0; i < click.size(); ++i) {
        click[i] =
            0.9f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000));
    }
    PulseConnection& connection = PulseConnection::shared();
    double total = 0, worst = 0;
    for (auto _ : state) {
        // Cleared before arming; in the reverse order a time stored by the callback could be
        // erased.
        heard = 0;
        armed = true;
        std::unique_ptr<PlaybackStream> stream;
        Clock::time_point played;
        {
            PulseConnection::Lock lock(connection);
            // Taken once the lock is held, so waiting for the lock does not count as latency,
            // while creating the stream does.
            played = Clock::now();
            stream = std::make_unique<PlaybackStream>(connection.context(lock), click, 48000,
                                                      "radio_rx", nullptr);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (heard == 0 && Clock::now() < deadline) {
            // The polling step does not blur the result, because the callback takes the timestamp
            // itself.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (heard == 0) {
            state.SkipWithError("the click never arrived");
            break;
        }
        const double latency =
            std::chrono::duration<double>(Clock::time_point(Clock::duration(heard.load())) - played)
                .count();
        state.SetIterationTime(latency);
        total += latency;
        worst = std::max(worst, latency);
        // Gives the rest of the 30 ms burst time to pass; otherwise its tail could trigger the
        // next iteration as soon as it is armed.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PulseConnection::Lock lock(connection);
        // Reset explicitly while the lock is held: left to the end of the scope, the stream would
        // be destroyed after the lock, which was declared later.
        stream.reset();
    }
    capture.stop();
    state.counters["mean_ms"] = 1000 * total / double(state.iterations());
    state.counters["worst_ms"] = 1000 * worst;
}
// Manual time makes the reported figure the latency alone, without the pause between clicks.
BENCHMARK(BM_ClickToOnSamples)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 25-word English reply rendered by Festival's HTS voice at the default speech rate, the
// child process and its voice loading included: it has to finish within the push-to-talk
// countdown (3 s by default).
void BM_FestivalReply25Words(benchmark::State& state) {
    const quorvane::FestivalEngine festival;
    const auto voices = festival.voices();
    if (voices.isEmpty()) {
        state.SkipWithError("festival or festvox-us-slt-hts not installed");
        return;
    }
    const QString reply = QStringLiteral(
        "Marina Porto Azzurro, this is sailing yacht Aurora, we request a berth for two nights, "
        "length twelve metres, draft two metres, arriving at eighteen hundred, over.");
    double seconds = 0;
    for (auto _ : state) {
        const auto speech = festival.render(reply, voices[0], 0.9, [] { return false; });
        if (!speech) {
            state.SkipWithError("festival rendered nothing");
            return;
        }
        seconds = double(speech->samples.size()) / speech->sampleRate;
    }
    state.counters["speech_s"] = seconds;
}
BENCHMARK(BM_FestivalReply25Words)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Without a server named, run against a private one with the test sinks.
    std::unique_ptr<QTemporaryDir> own;
    const QString script = QStringLiteral(QUORVANE_SOURCE_DIR "/tests/audio/pulse/pulse_server.sh");
    if (!std::getenv("PULSE_SERVER")) {
        own = std::make_unique<QTemporaryDir>();
        QProcess::execute("bash", {script, "start", own->path()});
        QFile env(own->path() + "/env");
        if (env.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : env.readAll().split('\n')) {
                const auto eq = line.indexOf('=');
                // Splits at the first equals sign, so a value may contain more of them; blank
                // lines and lines without a name are passed over.
                if (eq > 0) ::setenv(line.left(eq).constData(), line.mid(eq + 1).constData(), 1);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stops only a server started here, and does so before the temporary directory is removed on
    // leaving main.
    if (own) QProcess::execute("bash", {script, "stop", own->path()});
    return 0;
}
