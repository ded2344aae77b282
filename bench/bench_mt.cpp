// Translation speed on random int8 packs shaped like real ones:
//   base: 6+6 layers, d 512, FFN 2048, 8 heads, 32k shared vocabulary (Argos-trained packs)
//   big:  6+6 layers, d 1024, FFN 4096, 16 heads, 32k vocabulary (the larger ru packs)
// Random weights never choose </s>, so every translation runs the full 40 output tokens a
// 25-word message gives in practice; ms per message therefore includes tokenisation, the
// encoder and 40 decoder steps. Packs are generated under build/bench-data on first use.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/mt/linear.h"
#include "engine/mt/pack_model.h"
#include "engine/nn/compute_pool.h"
#include "generated_models.h"

namespace {

namespace fs = std::filesystem;
using quorvane::mt::PackModel;

const char* kMessage =
    "Mayday mayday mayday, this is sailing vessel Blue Star, position five miles south of the "
    "harbour, we are taking water and need immediate assistance, four persons on board.";
constexpr int kOutputTokens = 40;

using Shape = quorvane::bench::TranslationShape;
const Shape kShapes[] = {quorvane::bench::kTranslationBase, quorvane::bench::kTranslationBig};

std::string packFor(const Shape& shape) {
    return quorvane::bench::translationPack(shape);
}

double residentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Loaded {
    std::unique_ptr<PackModel> model;
    double rssMb;
    double fileMb;
};

// One model per (shape, threads), kept for the whole run.
Loaded& modelFor(int shapeIndex, int threads) {
    static std::map<std::pair<int, int>, Loaded> cache;
    auto key = std::make_pair(shapeIndex, threads);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::string pack = packFor(kShapes[shapeIndex]);
    double before = residentMb();
    auto model = std::make_unique<PackModel>(pack, quorvane::mt::LoadOptions{.threads = threads});
    double after = residentMb();
    double file = double(fs::file_size(fs::path(pack) / "model" / "model.bin")) / 1e6;
    return cache.emplace(key, Loaded{std::move(model), after - before, file}).first->second;
}

void BM_Translate(benchmark::State& state) {
    const int shape = int(state.range(0));
    const int beam = int(state.range(1));
    const int threads = int(state.range(2));
    Loaded& loaded = modelFor(shape, threads);
    quorvane::mt::TranslateOptions options{.beamSize = beam, .maxDecodingLength = kOutputTokens};
    for (auto _ : state) benchmark::DoNotOptimize(loaded.model->translate(kMessage, options));
    state.SetLabel(std::string(kShapes[shape].name) + (beam == 1 ? " greedy" : " beam4") +
                   " threads " + std::to_string(threads));
    state.counters["tokens_per_s"] =
        benchmark::Counter(double(kOutputTokens), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rss_MB"] = loaded.rssMb;
    state.counters["model_bin_MB"] = loaded.fileMb;
}

BENCHMARK(BM_Translate)
    ->ArgNames({"shape", "beam", "threads"})
    ->ArgsProduct({{0, 1}, {1, 4}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The encoder alone (tokenisation included), to split a message's time between the two halves.
void BM_Encode(benchmark::State& state) {
    Loaded& loaded = modelFor(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded.model->encode(loaded.model->sourceIds(kMessage)));
    state.counters["source_tokens"] = double(loaded.model->sourceIds(kMessage).size());
}

BENCHMARK(BM_Encode)
    ->ArgNames({"shape", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The int8 strategies per batch size, for an FFN-shaped 2048x512 matrix on one thread:
// activations quantized to int8 (what Linear uses), float activations with the int8 kernel,
// and dequantizing cache-sized blocks for sgemm.
void BM_Int8Product(benchmark::State& state) {
    const std::size_t m = std::size_t(state.range(0)), k = 512;
    const int mode = int(state.range(1));
    const std::size_t n = state.range(2) ? 32000 : 2048;
    std::mt19937 rng(1);
    quorvane::mt::Linear linear;
    linear.out = n;
    linear.in = k;
    auto weights = std::make_shared<std::vector<std::int8_t>>(n * k);
    linear.quantized = weights->data();
    linear.storage = weights;
    linear.rowScale.assign(n, 0.01f);
    for (auto& v : *weights) v = std::int8_t(int(rng() % 255) - 127);
    std::vector<float> x(m * k), y(m * n);
    quorvane::mt::LinearScratch scratch;
    for (float& v : x) v = float(rng() % 200) / 100.0f - 1.0f;
    quorvane::nn::ComputePool pool(1);
    for (auto _ : state) {
        if (mode == 0)
            benchmark::DoNotOptimize(
                linear.applyInt8Activations(x.data(), m, y.data(), pool, scratch));
        else if (mode == 1)
            linear.applyInt8Kernel(x.data(), m, y.data(), pool);
        else
            linear.applyDequantized(x.data(), m, y.data(), pool, scratch);
        benchmark::DoNotOptimize(y.data());
    }
    const char* labels[] = {"int8 activations", "int8 kernel", "dequantize+sgemm"};
    state.SetLabel(labels[mode]);
    state.counters["GMAC_per_s"] =
        benchmark::Counter(double(m * k * n) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Int8Product)
    ->ArgNames({"rows", "mode", "vocab"})
    ->ArgsProduct({{1, 4, 8, 16, 32, 64}, {0, 1, 2}, {0}})
    ->ArgsProduct({{1, 4}, {0, 1}, {1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
