// Translation speed and memory on random packs shaped like real ones:
//   base: 6+6 layers, d 512, FFN 2048, 8 heads, 32k shared vocabulary (Argos-trained packs),
//         int8 and float32
//   big:  6+6 layers, d 1024, FFN 4096, 16 heads, 32k vocabulary (the larger ru packs), int8
// The packs are steered (make_ct2_model.py --steer): whatever the source, greedy and beam
// search emit one fixed 40-piece sentence and end it with </s>, as a trained model ends a
// translation of a 25-word message. So ms per message covers tokenisation, the encoder and
// 41 decoder steps that end naturally; output_tokens says how many the search produced.
// The packs also ship a vocabulary map (vmap.txt, 40 candidates per source piece): the runs
// marked vmap restrict the output projection to its candidates (about 1,700 of 32,000 for the
// message), the others compute all of it. Packs are generated under build/bench-data on first use.
//
// BM_Load loads each pack in a fresh child process and reports the load time and the child's
// peak resident memory (VmHWM, load plus one translation) against the size of model.bin.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/mt/linear.h"
#include "engine/mt/pack_model.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/int8_activations.h"

namespace {

namespace fs = std::filesystem;
using quorvane::mt::PackModel;

const char* kMessage =
    "Mayday mayday mayday, this is sailing vessel Blue Star, position five miles south of the "
    "harbour, we are taking water and need immediate assistance, four persons on board.";

// 40 pieces in the packs' SentencePiece model; the translation every bench pack gives.
const char* kSteeredTranslation =
    "mayday mayday this is the vessel sea star we are taking water at position five miles south "
    "of the harbour and need immediate assistance four persons on board over";

struct Pack {
    const char* name;
    const char* arguments;
};

const Pack kPacks[] = {
    {"base-int8",
     "--dtype int8 --d-model 512 --ffn 2048 --heads 8 --enc-layers 6 --dec-layers 6 --vocab 32000"},
    {"base-float32",
     "--dtype float32 --d-model 512 --ffn 2048 --heads 8 --enc-layers 6 --dec-layers 6 "
     "--vocab 32000"},
    {"big-int8",
     "--dtype int8 --d-model 1024 --ffn 4096 --heads 16 --enc-layers 6 --dec-layers 6 "
     "--vocab 32000"},
};

std::string packFor(int index) {
    const Pack& pack = kPacks[index];
    fs::path dir = fs::path(QUORVANE_BINARY_DIR) / "bench-data" / "mt" / pack.name;
    if (!fs::exists(dir / "model" / "model.bin")) {
        std::string command = std::string(QUORVANE_PYTHON) + " '" + QUORVANE_SOURCE_DIR +
                              "/tools/mt/make_ct2_model.py' --out '" + dir.string() + "' " +
                              pack.arguments + " --vmap 40 --steer '" + kSteeredTranslation + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    return dir.string();
}

double modelBinMb(const std::string& pack) {
    return double(fs::file_size(fs::path(pack) / "model" / "model.bin")) / 1e6;
}

// One model per (pack, threads), kept for the whole run.
PackModel& modelFor(int packIndex, int threads) {
    static std::map<std::pair<int, int>, std::unique_ptr<PackModel>> cache;
    auto key = std::make_pair(packIndex, threads);
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;
    auto model = std::make_unique<PackModel>(packFor(packIndex),
                                             quorvane::mt::LoadOptions{.threads = threads});
    return *cache.emplace(key, std::move(model)).first->second;
}

void BM_Translate(benchmark::State& state) {
    const int pack = int(state.range(0));
    const int beam = int(state.range(1));
    const int threads = int(state.range(2));
    const bool vmap = state.range(3) != 0;
    PackModel& model = modelFor(pack, threads);
    quorvane::mt::TranslateOptions options{.beamSize = beam, .useVocabularyMap = vmap};
    const auto source = model.sourceIds(kMessage);
    const std::size_t tokens = model.search(source, options).tokens.size();
    for (auto _ : state) benchmark::DoNotOptimize(model.translate(kMessage, options));
    state.SetLabel(std::string(kPacks[pack].name) + (beam == 1 ? " greedy" : " beam4") +
                   " threads " + std::to_string(threads) + (vmap ? " vmap" : ""));
    state.counters["output_tokens"] = double(tokens);
    state.counters["tokens_per_s"] =
        benchmark::Counter(double(tokens), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Translate)
    ->ArgNames({"pack", "beam", "threads", "vmap"})
    ->ArgsProduct({{0, 1}, {1, 4}, {1, 2, 4}, {0}})
    ->ArgsProduct({{0, 1}, {1, 4}, {2}, {1}})
    ->ArgsProduct({{2}, {1, 4}, {2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// Load time and peak memory, each in a fresh process (this binary run again with
// --load-child): what a user's first translation costs.
struct LoadFigures {
    double loadMs = 0;
    double peakMb = 0;      // VmHWM after loading and one translation
    double baselineMb = 0;  // VmRSS of the child before loading
};

double statusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return double(std::atol(line.c_str() + std::strlen(field))) / 1e3;
    return 0;
}

int loadChild(const std::string& pack) {
    LoadFigures f;
    f.baselineMb = statusMb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    PackModel model(pack, quorvane::mt::LoadOptions{.threads = 1});
    f.loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(model.translate(kMessage));
    f.peakMb = statusMb("VmHWM:");
    std::printf("%.6f %.6f %.6f\n", f.loadMs, f.peakMb, f.baselineMb);
    return 0;
}

LoadFigures loadInChild(const std::string& pack) {
    const std::string command =
        "'" + fs::read_symlink("/proc/self/exe").string() + "' --load-child '" + pack + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child) std::abort();
    LoadFigures f;
    const int read = std::fscanf(child, "%lf %lf %lf", &f.loadMs, &f.peakMb, &f.baselineMb);
    if (pclose(child) != 0 || read != 3) std::abort();
    return f;
}

void BM_Load(benchmark::State& state) {
    const int pack = int(state.range(0));
    const std::string folder = packFor(pack);
    double peak = 0, baseline = 0;
    for (auto _ : state) {
        LoadFigures f = loadInChild(folder);
        state.SetIterationTime(f.loadMs / 1e3);
        peak += f.peakMb;
        baseline += f.baselineMb;
    }
    const double n = double(state.iterations());
    const double file = modelBinMb(folder);
    state.SetLabel(kPacks[pack].name);
    state.counters["model_bin_MB"] = file;
    state.counters["peak_rss_MB"] = peak / n;
    // The child's own memory before loading (the benchmark binary) is not the model's.
    state.counters["peak_over_file"] = (peak - baseline) / n / file;
}

BENCHMARK(BM_Load)
    ->ArgNames({"pack"})
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The encoder alone (tokenisation included), to split a message's time between the two halves.
void BM_Encode(benchmark::State& state) {
    PackModel& model = modelFor(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(model.encode(model.sourceIds(kMessage)));
    state.SetLabel(kPacks[state.range(0)].name);
    state.counters["source_tokens"] = double(model.sourceIds(kMessage).size());
}

BENCHMARK(BM_Encode)
    ->ArgNames({"pack", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2}})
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
    std::vector<std::int8_t> weights(n * k);
    for (auto& v : weights) v = std::int8_t(int(rng() % 255) - 127);
    const auto linear =
        quorvane::mt::Linear::ofInt8(std::move(weights), std::vector<float>(n, 0.01f), n, k);
    std::vector<float> x(m * k), y(m * n);
    quorvane::mt::LinearScratch scratch;
    scratch.quantized.resize(m * k);
    scratch.scales.resize(m);
    std::vector<std::uint8_t> bytes(m * k);
    const auto kernel =
        mode == 5 ? quorvane::nn::KernelIsa::Avx512Vnni : quorvane::nn::KernelIsa::AvxVnni;
    if (mode >= 4 && !quorvane::nn::hasOffsetActivationKernel(kernel)) {
        state.SkipWithError("the CPU has no such byte kernel");
        return;
    }
    for (float& v : x) v = float(rng() % 200) / 100.0f - 1.0f;
    quorvane::nn::ComputePool pool(1);
    for (auto _ : state) {
        if (mode == 0)
            benchmark::DoNotOptimize(
                linear.applyInt8Activations(x.data(), m, y.data(), pool, scratch));
        else if (mode == 1)
            linear.applyInt8Kernel(x.data(), m, y.data(), pool);
        else if (mode == 2)
            linear.applyDequantized(x.data(), m, y.data(), pool, scratch);
        else {
            // Each kernel of the int8-activation product on its own, the activations
            // quantized as Linear quantizes them.
            quorvane::nn::quantizeRowsInt8(x.data(), m, k, scratch.quantized.data(),
                                           scratch.scales.data());
            if (mode == 3) {
                quorvane::nn::int8GemmInt8Activations(
                    scratch.quantized.data(), scratch.scales.data(), m, k, linear.quantized(),
                    linear.rowScale.data(), nullptr, n, y.data(), &pool);
            } else {
                quorvane::nn::offsetActivations(scratch.quantized.data(), m * k, bytes.data());
                quorvane::nn::int8GemmOffsetActivations(bytes.data(), scratch.scales.data(), m, k,
                                                        linear.quantized(), linear.rowScale.data(),
                                                        nullptr, n, y.data(), &pool, false, kernel);
            }
        }
        benchmark::DoNotOptimize(y.data());
    }
    const char* labels[] = {"int8 activations", "int8 kernel",     "dequantize+sgemm",
                            "16-bit kernel",    "bytes, AVX-VNNI", "bytes, AVX-512 VNNI"};
    state.SetLabel(labels[mode]);
    state.counters["GMAC_per_s"] =
        benchmark::Counter(double(m * k * n) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Int8Product)
    ->ArgNames({"rows", "mode", "vocab"})
    ->ArgsProduct({{1, 4, 8, 16, 32, 64}, {0, 1, 2, 3, 4, 5}, {0}})
    ->ArgsProduct({{1, 4}, {0, 1, 3, 4, 5}, {1}})
    ->Unit(benchmark::kMicrosecond);

// Float32 weights per batch size on one thread: the streaming kernel (bias and relu fused)
// against sgemm, for an FFN-shaped 2048x512 matrix and the 32000x512 output projection.
void BM_FloatProduct(benchmark::State& state) {
    const std::size_t m = std::size_t(state.range(0)), k = 512;
    const int mode = int(state.range(1));
    const std::size_t n = state.range(2) ? 32000 : 2048;
    std::mt19937 rng(1);
    std::normal_distribution<float> normal(0, 0.05f);
    std::vector<float> weights(n * k);
    for (float& v : weights) v = normal(rng);
    auto linear = quorvane::mt::Linear::ofFloats(std::move(weights), n, k);
    linear.bias.assign(n, 0.1f);
    std::vector<float> x(m * k), y(m * n);
    for (float& v : x) v = normal(rng);
    quorvane::mt::LinearScratch scratch;
    quorvane::nn::ComputePool pool(1);
    for (auto _ : state) {
        if (mode == 0)
            linear.applyStored(x.data(), m, y.data(), pool, true);
        else
            linear.applySgemm(x.data(), m, y.data(), pool, scratch);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetLabel(mode == 0 ? "streaming kernel" : "sgemm");
    state.counters["GB_per_s"] =
        benchmark::Counter(double(n * k * 4) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FloatProduct)
    ->ArgNames({"rows", "mode", "vocab"})
    ->ArgsProduct({{1, 4, 8, 16, 32}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-child") return loadChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
