// The radio front end: its CPU cost per second of audio, and what it does to noisy synthetic
// calls (espeak-ng speech in white noise with a CTCSS tone and hum), each figure next to the
// same audio without it:
//   sdr_*           segmental signal-to-distortion ratio of the call against the clean speech
//                   band-passed to 300–3400 Hz, in dB (residual noise and speech damage both
//                   count): off (raw input), band (band-pass only), on (the whole front end);
//   single_*        calls heard as exactly one utterance by the segmenter (of 10): off (raw
//                   input, plain segmenter), on (front end, steady-noise following),
//                   on_nofollow (front end, plain segmenter);
//   extra_*         utterances that hold no call;
//   tail_gain_dB    the largest gain change over a squelch tail and the silence after it.
// Scenarios: "squelched" (the noise comes with each call, then a 150 ms squelch tail and
// silence) and "open" (the noise never stops: an open squelch).

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "audio/espeak_engine.h"
#include "audio/radio_front_end.h"
#include "audio/resampler.h"
#include "audio/segmenter.h"

namespace {

using namespace quorvane;

constexpr int kRate = 16000;

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(std::max<std::size_t>(to - from, 1)));
}

// The calls, at 16 kHz, each scaled to an active speech level of -20 dBFS.
const std::vector<std::vector<float>>& calls() {
    static const std::vector<std::vector<float>> all = [] {
        const struct {
            const char* text;
            const char* locale;
        } texts[] = {
            {"Mayday mayday mayday, this is sailing yacht Aurora, position five miles south of "
             "the island, we are taking on water, four persons on board, over.",
             "en"},
            {"Marina Porto, this is yacht Blue Heron, requesting a berth for tonight, twelve "
             "metres length, arriving in thirty minutes, over.",
             "en"},
            {"Securite securite, all stations, gale warning, wind northwest force eight expected "
             "in sea area Biscay within six hours, out.",
             "en"},
            {"Coastguard, this is motor vessel Seagull, we have engine failure and are drifting "
             "towards the rocks, over.",
             "en"},
            {"Hier ist die Segelyacht Möwe, wir bitten um einen Liegeplatz für heute Nacht, over.",
             "de"},
        };
        EspeakEngine& engine = EspeakEngine::shared();
        std::vector<std::vector<float>> out;
        for (const auto& t : texts) {
            const std::vector<float> raw = engine.render(QString::fromUtf8(t.text), std::nullopt,
                                                         t.locale, 160, [] { return false; });
            Resampler resampler(engine.sampleRate(), kRate);
            std::vector<float> s;
            resampler.process(raw, s);
            resampler.flush(s);
            double power = 0.0;
            int frames = 0;
            for (std::size_t i = 0; i + 320 <= s.size(); i += 320) {
                const double r = rms(s, i, i + 320);
                if (r > 0.00316) {  // -50 dB
                    power += r * r;
                    ++frames;
                }
            }
            const float gain = float(0.1 / std::sqrt(power / std::max(frames, 1)));
            for (float& v : s) v *= gain;
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

struct Scene {
    std::vector<float> clean, noisy;
    std::vector<std::pair<std::size_t, std::size_t>> calls, tails;
};

// Ten calls (each text twice) at `snrDB` against white noise, 3.5 s apart.
Scene scene(bool open, double snrDB) {
    Scene s;
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const float noise = float(0.1 * std::pow(10.0, -snrDB / 20.0));
    const auto add = [&](float clean, float noisy) {
        const double t = double(s.noisy.size()) / kRate;
        s.clean.push_back(clean);
        s.noisy.push_back(noisy + 0.03f * float(std::sin(2 * std::numbers::pi * 88.5 * t)) +
                          0.01f * float(std::sin(2 * std::numbers::pi * 50.0 * t)));
    };
    const auto gap = [&](double seconds) {
        for (int i = 0; i < int(seconds * kRate); ++i)
            add(0.0f, open ? noise * normal(random) : 0.0f);
    };
    gap(3.0);
    for (int round = 0; round < 2; ++round) {
        for (const std::vector<float>& call : calls()) {
            s.calls.emplace_back(s.clean.size(), s.clean.size() + call.size());
            for (float v : call) add(v, v + noise * normal(random));
            if (!open) {
                const std::size_t tail = s.clean.size();
                for (int i = 0; i < kRate * 15 / 100; ++i) add(0.0f, 0.3f * normal(random));
                s.tails.emplace_back(tail, tail + std::size_t(3.5 * kRate));
            }
            gap(3.5);
        }
    }
    return s;
}

std::vector<float> voiceBand(const std::vector<float>& x) {
    RadioFrontEnd::VoiceBand band;
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = band.process(x[i]);
    return y;
}

double segmentalSdr(const Scene& s, const std::vector<float>& reference,
                    const std::vector<float>& y, std::size_t delay) {
    constexpr std::size_t kSegment = kRate / 4;
    double total = 0.0;
    int segments = 0;
    for (const auto& [from, to] : s.calls) {
        for (std::size_t a = from; a + kSegment + delay <= to; a += kSegment) {
            double yr = 0.0, rr = 0.0, yy = 0.0;
            for (std::size_t i = a; i < a + kSegment; ++i) {
                yr += double(y[i + delay]) * reference[i];
                rr += double(reference[i]) * reference[i];
                yy += double(y[i + delay]) * y[i + delay];
            }
            if (rr / kSegment < 1e-8) continue;  // a pause
            const double g = yr / rr;
            total += 10.0 * std::log10(g * g * rr / std::max(yy - 2 * g * yr + g * g * rr, 1e-20));
            ++segments;
        }
    }
    return total / std::max(segments, 1);
}

// Feeds `audio` to a segmenter; answers (calls heard as one utterance, utterances with no call).
std::pair<int, int> segment(const Scene& s, const std::vector<float>& audio, std::size_t delay,
                            bool follow) {
    Segmenter segmenter;
    segmenter.setFollowSteadyNoise(follow);
    std::vector<std::pair<std::size_t, std::size_t>> heard;  // end of feed, length
    std::size_t fed = 0;
    segmenter.onUtterance = [&](std::vector<float> u) { heard.emplace_back(fed, u.size()); };
    for (std::size_t at = 0; at < audio.size(); at += 800) {
        const std::size_t n = std::min<std::size_t>(800, audio.size() - at);
        fed = at + n;
        segmenter.feed(std::span(audio).subspan(at, n));
    }
    std::vector<int> hits(s.calls.size(), 0);
    int extra = 0;
    for (const auto& [end, length] : heard) {
        // The utterance lies within [end - length - 0.9 s hangover, end].
        const std::size_t to = end, from = end > length + kRate ? end - length - kRate : 0;
        bool any = false;
        for (std::size_t k = 0; k < s.calls.size(); ++k) {
            if (from < s.calls[k].second + delay && to > s.calls[k].first + delay) {
                ++hits[k];
                any = true;
            }
        }
        extra += any ? 0 : 1;
    }
    return {int(std::count(hits.begin(), hits.end(), 1)), extra};
}

void BM_FrontEndQuality(benchmark::State& state) {
    const bool open = state.range(0) == 1;
    const double snr = double(state.range(1));
    if (EspeakEngine::shared().sampleRate() == 0) {
        state.SkipWithError("espeak-ng has no data");
        return;
    }
    const Scene s = scene(open, snr);
    const std::vector<float> reference = voiceBand(s.clean);
    const std::vector<float> band = voiceBand(s.noisy);
    std::vector<float> on(s.noisy.size());
    std::vector<float> gains;
    for (auto _ : state) {
        RadioFrontEnd frontEnd;
        gains.clear();
        for (std::size_t at = 0; at < s.noisy.size(); at += 160) {
            const std::size_t n = std::min<std::size_t>(160, s.noisy.size() - at);
            frontEnd.process(std::span(s.noisy).subspan(at, n), std::span(on).subspan(at, n));
            gains.push_back(frontEnd.gainDB());
        }
    }
    const std::size_t delay = RadioFrontEnd::latency;
    state.counters["sdr_off"] = segmentalSdr(s, reference, s.noisy, 0);
    state.counters["sdr_band"] = segmentalSdr(s, reference, band, 0);
    state.counters["sdr_on"] = segmentalSdr(s, reference, on, delay);
    const auto [singleOff, extraOff] = segment(s, s.noisy, 0, false);
    const auto [singleOn, extraOn] = segment(s, on, delay, true);
    const auto [singleOnPlain, extraOnPlain] = segment(s, on, delay, false);
    state.counters["single_on_nofollow"] = singleOnPlain;
    state.counters["extra_on_nofollow"] = extraOnPlain;
    state.counters["single_off"] = singleOff;
    state.counters["single_on"] = singleOn;
    state.counters["extra_off"] = extraOff;
    state.counters["extra_on"] = extraOn;
    double worstTail = 0.0;
    for (const auto& [from, to] : s.tails) {
        const double change = gains[std::min(to / 160, gains.size() - 1)] - gains[from / 160 + 2];
        worstTail = std::max(worstTail, std::abs(change));
    }
    if (!open) state.counters["tail_gain_dB"] = worstTail;
    state.SetLabel(open ? "open squelch" : "squelched");
}
BENCHMARK(BM_FrontEndQuality)
    ->ArgsProduct({{0, 1}, {20, 10, 5, 0}})
    ->ArgNames({"open", "snr"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// CPU per second of audio, in capture-sized chunks (20 ms).
void BM_FrontEndCost(benchmark::State& state) {
    const Scene s = scene(true, 5.0);
    std::vector<float> out(s.noisy.size());
    RadioFrontEnd frontEnd;
    frontEnd.setEnabled(state.range(0) == 1);
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.noisy.size(); at += 320) {
            const std::size_t n = std::min<std::size_t>(320, s.noisy.size() - at);
            frontEnd.process(std::span(s.noisy).subspan(at, n), std::span(out).subspan(at, n));
        }
    }
    // Seconds of audio per second of CPU; its inverse is the share of one core.
    state.counters["x_realtime"] = benchmark::Counter(
        double(s.noisy.size()) / kRate * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrontEndCost)->Arg(1)->Arg(0)->ArgName("on")->Unit(benchmark::kMillisecond);

// The segmenter's own cost with steady-noise following, next to without.
void BM_SegmenterFollowing(benchmark::State& state) {
    const Scene s = scene(true, 5.0);
    Segmenter segmenter;
    segmenter.setFollowSteadyNoise(state.range(0) == 1);
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.noisy.size(); at += 320) {
            segmenter.feed(
                std::span(s.noisy).subspan(at, std::min<std::size_t>(320, s.noisy.size() - at)));
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        double(s.noisy.size()) / kRate * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmenterFollowing)->Arg(1)->Arg(0)->ArgName("follow")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
