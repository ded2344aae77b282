#include "audio/radio_front_end.h"

#include "audio/espeak_engine.h"
#include "audio/resampler.h"
#include "audio/segmenter.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

using quorvane::RadioFrontEnd;
using quorvane::Segmenter;

// process() runs on the capture thread and must not allocate; this program counts operator new
// (support/allocation_counter.h) and, outside the sanitizer build (whose runtime owns malloc),
// every malloc of the process, the speexdsp library's included.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_ASAN 1
#endif

#ifndef QUORVANE_ASAN
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
namespace {
std::atomic<long> mallocs{0};
}  // namespace
extern "C" void* malloc(std::size_t n) {
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t a, std::size_t b) {
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, std::size_t n) {
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#endif

namespace {

constexpr int kRate = 16000;

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(std::max<std::size_t>(to - from, 1)));
}

double db(double value) {
    return 20.0 * std::log10(std::max(value, 1e-12));
}

// espeak-ng speech at 16 kHz, scaled so that its speech frames (20 ms above -50 dB) have an
// RMS of `levelDB`.
std::vector<float> speech(const char* text, double levelDB) {
    quorvane::EspeakEngine& engine = quorvane::EspeakEngine::shared();
    EXPECT_GT(engine.sampleRate(), 0) << "espeak-ng has no data (package espeak-ng-data)";
    const std::vector<float> raw =
        engine.render(QString::fromUtf8(text), std::nullopt, "en", 160, [] { return false; });
    quorvane::Resampler resampler(engine.sampleRate(), kRate);
    std::vector<float> out;
    resampler.process(raw, out);
    resampler.flush(out);
    double power = 0.0;
    std::size_t frames = 0;
    for (std::size_t i = 0; i + 320 <= out.size(); i += 320) {
        const double r = rms(out, i, i + 320);
        if (db(r) > -50.0) {
            power += r * r;
            ++frames;
        }
    }
    const float gain = float(std::pow(10.0, levelDB / 20.0) / std::sqrt(power / double(frames)));
    for (float& s : out) s *= gain;
    return out;
}

const char* const kCall =
    "Mayday mayday mayday, this is sailing yacht Aurora, position five miles south of the "
    "island, we are taking on water, four persons on board, over.";

// Gaussian noise at `levelDB` RMS, deterministic.
class Noise {
  public:
    explicit Noise(double levelDB) : scale_(float(std::pow(10.0, levelDB / 20.0))) {}
    float next() { return scale_ * normal_(random_); }

  private:
    float scale_;
    std::mt19937 random_{20240611};
    std::normal_distribution<float> normal_{0.0f, 1.0f};
};

std::vector<float> run(RadioFrontEnd& frontEnd, const std::vector<float>& input) {
    std::vector<float> output(input.size());
    frontEnd.process(input, output);
    return output;
}

// How far `y` (delayed by `delay`) is from `reference`: the signal-to-distortion ratio in dB,
// averaged over 250 ms segments that hold speech, each with its own best gain (so that a slow
// gain control is not counted as distortion).
double segmentalSdr(const std::vector<float>& reference, const std::vector<float>& y,
                    std::size_t delay, std::size_t from, std::size_t to) {
    constexpr std::size_t kSegment = kRate / 4;
    double total = 0.0;
    int segments = 0;
    for (std::size_t a = from; a + kSegment <= to; a += kSegment) {
        double yr = 0.0, rr = 0.0, yy = 0.0;
        for (std::size_t i = a; i < a + kSegment; ++i) {
            yr += double(y[i + delay]) * reference[i];
            rr += double(reference[i]) * reference[i];
            yy += double(y[i + delay]) * y[i + delay];
        }
        if (10.0 * std::log10(rr / kSegment + 1e-20) < -40.0) continue;  // a pause
        const double g = yr / rr;
        total += 10.0 * std::log10(g * g * rr / std::max(yy - 2 * g * yr + g * g * rr, 1e-20));
        ++segments;
    }
    return total / std::max(segments, 1);
}

std::vector<float> voiceBand(const std::vector<float>& x) {
    RadioFrontEnd::VoiceBand band;
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = band.process(x[i]);
    return y;
}

}  // namespace

TEST(RadioFrontEnd, VoiceBandPassesSpeechAndStopsSubTonesHumAndHiss) {
    // The response of 4th-order Butterworth filters at 300 and 3400 Hz, bilinear-transformed:
    // |H|² = 1 / (1 + (w/wc)^±8) with w = tan(pi f / fs).
    const auto expected = [](double hz) {
        const auto w = [](double f) { return std::tan(std::numbers::pi * f / kRate); };
        const double high = 1.0 / (1.0 + std::pow(w(300.0) / w(hz), 8));
        const double low = 1.0 / (1.0 + std::pow(w(hz) / w(3400.0), 8));
        return 10.0 * std::log10(high * low);
    };
    struct Case {
        double hz;
        double atMostDB;  // what the voice band must at least achieve
    };
    const Case cases[] = {
        {50.0, -60.0},  // mains hum
        {88.5, -40.0},  // a CTCSS sub-tone
        {250.0, -5.0},  // the highest sub-tones
        {300.0, -2.9},  // the corners
        {1000.0, 0.1}, {3000.0, 0.1}, {3400.0, -2.9}, {5000.0, -20.0}, {7000.0, -45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        std::vector<float> tone(kRate * 2);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * c.hz * double(i) / kRate));
        }
        const std::vector<float> out = voiceBand(tone);
        const double gain = db(rms(out, kRate, 2 * kRate) / rms(tone, kRate, 2 * kRate));
        EXPECT_NEAR(gain, expected(c.hz), 0.05);
        EXPECT_LE(gain, c.atMostDB);
    }
}

TEST(RadioFrontEnd, OutputIsTheInputDelayedOrACopyWhenOff) {
    const std::vector<float> call = speech(kCall, -20.0);
    Noise noise(-35.0);
    std::vector<float> input = call;
    for (float& s : input) s += noise.next();

    RadioFrontEnd whole;
    const std::vector<float> once = run(whole, input);
    ASSERT_EQ(once.size(), input.size());
    for (int i = 0; i < RadioFrontEnd::frameSize; ++i) EXPECT_EQ(once[std::size_t(i)], 0.0f);
    // Chunks of any size, in place, give the same samples as the whole.
    RadioFrontEnd chunked;
    std::vector<float> buffer = input;
    std::mt19937 sizes(5);
    for (std::size_t at = 0; at < buffer.size();) {
        const std::size_t n = std::min<std::size_t>(sizes() % 1200, buffer.size() - at);
        std::span<float> chunk(buffer.data() + at, n);
        chunked.process(chunk, chunk);
        at += n;
    }
    EXPECT_EQ(buffer, once);

    RadioFrontEnd off;
    off.setEnabled(false);
    EXPECT_EQ(run(off, input), input);
    off.setEnabled(true);
    const std::vector<float> back = run(off, input);
    EXPECT_EQ(back[0], 0.0f) << "switched on again, it starts with an empty delay line";
}

TEST(RadioFrontEnd, TakesNoiseOutOfACallBetterThanTheBandPassAlone) {
    // A weak station: speech at -20 dBFS in white noise at -25 dBFS, plus a CTCSS tone and hum.
    const std::vector<float> call = speech(kCall, -20.0);
    const std::size_t lead = 3 * kRate;  // open channel before the call
    std::vector<float> clean(lead, 0.0f);
    clean.insert(clean.end(), call.begin(), call.end());
    clean.resize(clean.size() + kRate, 0.0f);
    Noise noise(-25.0);
    std::vector<float> input(clean.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = double(i) / kRate;
        input[i] = clean[i] + noise.next() +
                   0.03f * float(std::sin(2 * std::numbers::pi * 88.5 * t)) +
                   0.01f * float(std::sin(2 * std::numbers::pi * 50.0 * t));
    }
    const std::vector<float> reference = voiceBand(clean);
    const std::size_t from = lead, to = lead + call.size();

    RadioFrontEnd frontEnd;
    const std::vector<float> out = run(frontEnd, input);
    const double bandOnly = segmentalSdr(reference, voiceBand(input), 0, from, to);
    const double processed = segmentalSdr(reference, out, RadioFrontEnd::latency, from, to - 400);
    EXPECT_GT(processed, bandOnly + 3.0) << "band-pass only " << bandOnly << " dB";
    // The open channel before the call is much quieter than it came in.
    EXPECT_LT(db(rms(out, 2 * kRate, lead)), db(rms(input, 2 * kRate, lead)) - 15.0);
}

// The RMS of the 20 ms frames above -50 dB: the level of the speech in `x`.
double activeLevelDB(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double power = 0.0;
    int frames = 0;
    for (std::size_t i = from; i + 320 <= to; i += 320) {
        const double r = rms(x, i, i + 320);
        if (db(r) > -50.0) {
            power += r * r;
            ++frames;
        }
    }
    return 10.0 * std::log10(power / std::max(frames, 1));
}

TEST(RadioFrontEnd, RemembersTheChannelsNoiseWhileTheSquelchIsClosed) {
    // A weak station's noise for 5 s, the squelch closed for 3 s, the same station again.
    Noise noise(-25.0);
    std::vector<float> signal;
    for (int i = 0; i < 5 * kRate; ++i) signal.push_back(noise.next());
    signal.resize(signal.size() + 3 * kRate, 0.0f);
    const std::size_t again = signal.size();
    for (int i = 0; i < 2 * kRate; ++i) signal.push_back(noise.next());
    RadioFrontEnd frontEnd;
    const std::vector<float> out = run(frontEnd, signal);
    const std::size_t from = again + RadioFrontEnd::latency;
    EXPECT_LT(db(rms(out, from, from + kRate)), db(rms(signal, again, again + kRate)) - 15.0)
        << "suppressed from its first second on, not only once relearnt";
    EXPECT_LT(db(rms(out, 6 * kRate, 8 * kRate)), -80.0) << "the silence stays silent";
}

TEST(RadioFrontEnd, GainRisesSlowlyOnSpeechAndHoldsThroughSquelchTails) {
    // A quiet station (-32 dBFS) calling four times; each call ends in a squelch tail (150 ms of
    // loud noise) and 3 s of a closed squelch.
    const std::vector<float> call = speech(kCall, -32.0);
    Noise tail(-10.0);
    std::vector<float> signal;
    std::vector<std::pair<std::size_t, std::size_t>> calls, pauses;
    for (int n = 0; n < 4; ++n) {
        calls.emplace_back(signal.size(), signal.size() + call.size());
        signal.insert(signal.end(), call.begin(), call.end());
        const std::size_t pause = signal.size();
        for (int i = 0; i < kRate * 15 / 100; ++i) signal.push_back(tail.next());
        signal.resize(signal.size() + 3 * kRate, 0.0f);
        pauses.emplace_back(pause, signal.size());
    }
    RadioFrontEnd frontEnd;
    std::vector<float> out(signal.size());
    std::vector<float> gain;  // after each 10 ms
    for (std::size_t at = 0; at < signal.size(); at += 160) {
        const std::size_t n = std::min<std::size_t>(160, signal.size() - at);
        frontEnd.process(std::span(signal).subspan(at, n), std::span(out).subspan(at, n));
        gain.push_back(frontEnd.gainDB());
    }
    const auto gainAt = [&](std::size_t sample) {
        return gain[std::min(sample / 160, gain.size() - 1)];
    };
    for (std::size_t k = 100; k < gain.size(); ++k) {  // over every second
        ASSERT_LE(gain[k] - gain[k - 100], RadioFrontEnd::riseDBPerSecond + 0.01) << k;
        ASSERT_GE(gain[k] - gain[k - 100], -RadioFrontEnd::fallDBPerSecond - 0.01) << k;
        ASSERT_LE(gain[k], RadioFrontEnd::maxGainDB);
    }
    EXPECT_GT(gainAt(calls[0].second), 6.0) << "the gain moves towards the target on speech";
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const auto [from, to] = pauses[std::size_t(n)];
        EXPECT_NEAR(gainAt(to), gainAt(from + RadioFrontEnd::latency), 1.0)
            << "the squelch tail and the silence after it leave the gain alone";
    }
    const auto [from, to] = calls[3];
    EXPECT_NEAR(activeLevelDB(out, from + RadioFrontEnd::latency, to), RadioFrontEnd::targetDB, 3.0)
        << "by the fourth call the station is heard at the target level";
}

TEST(RadioFrontEnd, BrokenSamplesDoNotPoisonIt) {
    const std::vector<float> call = speech(kCall, -20.0);
    RadioFrontEnd frontEnd;
    std::vector<float> broken(1000, std::numeric_limits<float>::quiet_NaN());
    broken[10] = std::numeric_limits<float>::infinity();
    run(frontEnd, broken);
    const std::vector<float> out = run(frontEnd, call);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));
    EXPECT_GT(db(rms(out, 0, out.size())), -30.0) << "speech still comes through";
}

TEST(RadioFrontEnd, ProcessAllocatesNothing) {
    const std::vector<float> call = speech(kCall, -20.0);
    std::vector<float> out(call.size());
    RadioFrontEnd frontEnd;
    frontEnd.process(call, out);  // warm
    const long before = quorvane::testing::allocationCount();
#ifndef QUORVANE_ASAN
    const long mallocsBefore = mallocs.load();
#endif
    for (std::size_t at = 0; at < call.size(); at += 441) {
        const std::size_t n = std::min<std::size_t>(441, call.size() - at);
        frontEnd.process(std::span(call).subspan(at, n), std::span(out).subspan(at, n));
    }
    frontEnd.setEnabled(false);
    frontEnd.process(call, out);
    EXPECT_EQ(quorvane::testing::allocationCount(), before);
#ifndef QUORVANE_ASAN
    EXPECT_EQ(mallocs.load(), mallocsBefore);
#endif
}

TEST(RadioFrontEnd, OpenSquelchGivesTheCallAsOneUtterance) {
    // Two minutes of steady channel noise at -25 dBFS with a call (at -20 dBFS) in the middle.
    const std::vector<float> call = speech(kCall, -20.0);
    const std::size_t start = 60 * kRate;
    std::vector<float> input(std::size_t(120 * kRate));
    Noise noise(-25.0);
    for (float& s : input) s = noise.next();
    for (std::size_t i = 0; i < call.size(); ++i) input[start + i] += call[i];

    // Where each utterance lies in the stream the segmenter was fed (found by its samples).
    struct Heard {
        std::size_t start, length;
    };
    double busyInNoise = 0.0;  // share of the time in speech over the noise alone, after 10 s
    const auto listen = [&](bool frontEndOn) {
        RadioFrontEnd frontEnd;
        frontEnd.setEnabled(frontEndOn);
        Segmenter segmenter;
        segmenter.setFollowSteadyNoise(frontEndOn);
        std::vector<std::vector<float>> utterances;
        segmenter.onUtterance = [&](std::vector<float> u) { utterances.push_back(std::move(u)); };
        std::vector<float> fed(input.size());
        int busy = 0, chunks = 0;
        for (std::size_t at = 0; at < input.size(); at += 800) {
            const std::size_t n = std::min<std::size_t>(800, input.size() - at);
            const std::span<float> chunk(fed.data() + at, n);
            frontEnd.process(std::span(input).subspan(at, n), chunk);
            segmenter.feed(chunk);
            if (at > std::size_t(10 * kRate) &&
                (at + n < start || at > start + call.size() + 2 * kRate)) {
                busy += segmenter.inSpeech();
                ++chunks;
            }
        }
        busyInNoise = double(busy) / chunks;
        std::vector<Heard> heard;
        for (const std::vector<float>& u : utterances) {
            const auto at = std::search(fed.begin(), fed.end(), u.begin(), u.end());
            EXPECT_NE(at, fed.end()) << "an utterance is a stretch of what was fed";
            heard.push_back({std::size_t(at - fed.begin()), u.size()});
        }
        return heard;
    };

    // Without it, the noise holds the segmenter in speech: chunks at the 28 s cap.
    const std::vector<Heard> plain = listen(false);
    ASSERT_GE(plain.size(), 3u);
    EXPECT_GT(plain[0].length, std::size_t(27 * kRate));

    const std::vector<Heard> heard = listen(true);
    // The speech itself, without espeak's own leading and trailing silence.
    std::size_t first = call.size(), last = 0;
    for (std::size_t i = 0; i + 320 <= call.size(); i += 320) {
        if (db(rms(call, i, i + 320)) > -45.0) {
            first = std::min(first, i);
            last = i + 320;
        }
    }
    const double speechStart = double(start + first) / kRate,
                 speechEnd = double(start + last) / kRate;
    std::vector<Heard> others;
    std::optional<Heard> theCall;
    for (const Heard& h : heard) {
        const double from = double(h.start - RadioFrontEnd::latency) / kRate;
        const double to = double(h.start + h.length - RadioFrontEnd::latency) / kRate;
        if (to > speechStart && from < speechEnd) {
            EXPECT_FALSE(theCall.has_value()) << "the call came in pieces";
            theCall = h;
            EXPECT_GT(from, speechStart - 0.5) << "the pre-roll, no more";
            EXPECT_LT(from, speechStart + 0.1);
            EXPECT_GT(to, speechEnd) << "its end is in it";
            EXPECT_LT(to, speechEnd + 1.0) << "and not much of the noise after it";
        } else {
            others.push_back(h);
        }
    }
    EXPECT_TRUE(theCall.has_value());
    // While the noise suppressor learns a noise that has just begun, its first second comes
    // through louder: at most that, right at the start, is heard besides the call.
    for (const Heard& h : others) {
        EXPECT_LT(double(h.start + h.length) / kRate, 6.0);
        EXPECT_LT(double(h.length) / kRate, 1.5);
    }
    EXPECT_LE(others.size(), 1u);
    // The noise's flutter now and then starts an utterance that comes to nothing; a channel
    // that looks busy much of the time would hold every reply back.
    EXPECT_LT(busyInNoise, 0.05);
}
