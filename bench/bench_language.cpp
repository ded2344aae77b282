// Alert detection runs once per radio utterance on the main thread; segmentation runs for every
// capture buffer on the audio thread. Both must stay far below real time.

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/segmenter.h"
#include "language/alert_detector.h"

namespace {

using namespace quorvane;

// A typical 25-word call and its Russian translation. The routine call mentions no alert
// phrase, so every rule is tried against every position: the slowest case.
const QStringList& routineCall() {
    static const QStringList texts = {
        QString::fromUtf8("Marina Porto Azzurro, this is sailing yacht Aurora, Aurora, requesting "
                          "a berth for tonight, twelve metres length, arriving in thirty minutes, "
                          "over."),
        QString::fromUtf8("Марина Порто Аццурро, это парусная яхта Аврора, Аврора, прошу место на "
                          "эту ночь, длина двенадцать метров, прибываем через тридцать минут, "
                          "приём."),
    };
    return texts;
}

const QStringList& distressCall() {
    static const QStringList texts = {
        QString::fromUtf8("Mayday, mayday, mayday, this is yacht Aurora, we are taking on water "
                          "and sinking, position five miles south of the island, four persons on "
                          "board."),
        QString::fromUtf8("Мэйдэй, мэйдэй, мэйдэй, это яхта Аврора, у нас течь, мы тонем, "
                          "позиция в пяти милях к югу от острова, на борту четыре человека."),
    };
    return texts;
}

void detectBench(benchmark::State& state, const QStringList& texts) {
    AlertDetector::detect(texts);  // rules are built on first use, outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(AlertDetector::detect(texts));
    state.counters["messages_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DetectRoutineCall(benchmark::State& state) {
    detectBench(state, routineCall());
}
void BM_DetectDistressCall(benchmark::State& state) {
    detectBench(state, distressCall());
}
BENCHMARK(BM_DetectRoutineCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectDistressCall)->Unit(benchmark::kMicrosecond);

void BM_TokenizeMessage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AlertDetector::tokenize(routineCall()[0], false));
}
BENCHMARK(BM_TokenizeMessage)->Unit(benchmark::kMicrosecond);

// One second of 16 kHz audio: quiet noise (idle) or speech-level noise (collecting, with an
// utterance handed over at the length cap), fed in 10 ms buffers as capture delivers them.
std::vector<float> noiseSecond(float rms) {
    std::vector<float> samples(16000);
    std::uint32_t state = 1;
    const float b = rms * std::sqrt(3.0f);
    for (float& x : samples) {
        state = state * 1664525u + 1013904223u;
        x = b * (2.0f * float(state >> 8) / float(1u << 24) - 1.0f);
    }
    return samples;
}

void feedBench(benchmark::State& state, float rms) {
    const std::vector<float> second = noiseSecond(rms);
    Segmenter segmenter;
    std::size_t delivered = 0;
    float lastLevel = 0;
    segmenter.onUtterance = [&delivered](std::vector<float> u) { delivered += u.size(); };
    segmenter.onLevel = [&lastLevel](float level) { lastLevel = level; };
    constexpr std::size_t kBuffer = 160;
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < second.size(); pos += kBuffer) {
            segmenter.feed(std::span(second).subspan(pos, kBuffer));
        }
        benchmark::DoNotOptimize(lastLevel);
    }
    benchmark::DoNotOptimize(delivered);
    // Seconds of audio processed per second of processing: the margin over real time.
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SegmenterFeedIdleSecond(benchmark::State& state) {
    feedBench(state, 0.001f);
}
void BM_SegmenterFeedSpeechSecond(benchmark::State& state) {
    feedBench(state, 0.1f);
}
BENCHMARK(BM_SegmenterFeedIdleSecond)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmenterFeedSpeechSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
