// Speed of the Whisper engine on generated base- and small-shaped models, with the machine's
// own sgemm rate and memory bandwidth measured in the same run, so that the ratios (not the
// absolute times of a shared machine) are what to read.
//
//   bench_whisper [--benchmark_filter=...]   models are generated on first use (small F16
//   takes about a minute) under <build>/bench-models/whisper.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/nn/blas.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/encoder_attention.h"
#include "engine/nn/linear.h"
#include "engine/nn/matvec.h"
#include "engine/nn/ops.h"
#include "engine/nn/parallel.h"
#include "engine/nn/quantized_gemm.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/window_decoder.h"
#include "generated_models.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

using Shape = bench::WhisperShape;
// registerAll() crosses shapes, types and thread counts for the engine benchmarks: 2 × 3 × 3 gives
// 18 models to load in a full run, and an entry added to one of these arrays multiplies that.
constexpr Shape kShapes[] = {bench::kWhisperBase, bench::kWhisperSmall};
// These strings select the model file, form part of the benchmark names and are compared with
// "f16" in registerAll() to leave out the integer runs, so the spelling matters in all three
// places.
const char* const kTypes[] = {"f16", "q8_0", "q5_0"};
constexpr int kThreads[] = {1, 2, 4};

std::string modelPath(const Shape& s, const std::string& type) {
    return bench::whisperModel(s, type);
}

long residentBytes() {
    return bench::residentBytes();
}

// One loaded model per (shape, type, threads), kept for the whole run.
struct Loaded {
    std::shared_ptr<whisper::WhisperModel> model;
    double rssRatio = 0;
};

// Returns the cached model or replaces it. The reference stays valid only until a call with
// another shape, type or thread count, because clear() destroys the entry it points to. A
// benchmark should therefore finish with one model before it asks for the next.
Loaded& loaded(const Shape& s, const std::string& type, int threads) {
    static std::map<std::string, Loaded> cache;
    const std::string key = std::string(s.name) + type + std::to_string(threads);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // Only one model resident at a time keeps the RSS figures honest.
    cache.clear();
    // The path is asked for before memory is measured, so that a model generated on first use does
    // not count towards the growth caused by loading.
    const std::string path = modelPath(s, type);
    const long before = residentBytes();
    Loaded l;
    l.model = std::dynamic_pointer_cast<whisper::WhisperModel>(
        whisper::Model::load(path, {.threads = threads}));
    // Growth of resident memory in units of the file size: a 100 MB file that adds 150 MB gives
    // 1.5.
    l.rssRatio =
        static_cast<double>(residentBytes() - before) / static_cast<double>(fs::file_size(path));
    return cache.emplace(key, std::move(l)).first->second;
}

using bench::speechLikeAudio;

// Arithmetic of one window, a multiply and an add counting as two. The result depends on the
// dimensions alone, so float and integer runs are rated against the same amount of work.
double encoderFlops(const whisper::Dims& d) {
    const double S = d.state, A = d.audioCtx, M = d.mels;
    // Two convolutions of width 3: the first gives S channels from M mels at 2A frames, the second
    // S from S at A positions, half as many.
    double f = 2 * (2 * A) * S * 3 * M + 2 * A * S * 3 * S;
    // Per layer, the four attention projections cost 4·S² and the two feed-forward matrices 8·S²
    // multiply-adds per position, hence 12. The 4·A²·S is QKᵀ and PV together. With S = 512 and A
    // = 1500 that is 9.44 + 4.61, about 14 GFLOP a layer.
    f += d.encoderLayers * (2 * A * 12 * S * S + 4 * A * A * S);
    f += d.decoderLayers * 2 * 2 * A * S * S;  // cross-attention K/V, once per window
    return f;
}

// Weight bytes one decoder step reads: every decoder matrix except the cross K/V projections
// (used once per window), plus the token embedding for the logits.
double decoderStepBytes(const whisper::WhisperModel& m) {
    const auto& f = m.file().tensors();
    double bytes = 0;
    for (const auto& [name, rec] : f) {
        // rfind() with position 0 is a prefix test. Requiring two dimensions drops the biases and
        // the layer norm vectors, which are small beside the matrices.
        if (name.rfind("decoder.", 0) != 0 || rec.nDims != 2) continue;
        if (name.find("cross_attn.key") != std::string::npos ||
            name.find("cross_attn.value.weight") != std::string::npos)
            continue;
        // The positional table is a matrix too, but a step needs just the row of its own position,
        // so counting all of it would overstate the traffic.
        if (name.find("positional") != std::string::npos) continue;
        bytes += static_cast<double>(rec.bytes);
    }
    return bytes;
}

// ---- machine references ----

void BM_Sgemm(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    nn::ComputePool pool(threads);
    const int m = 1500, n = 2048, k = 512;
    std::vector<float> a(static_cast<std::size_t>(m) * k, 0.5f),
        b(static_cast<std::size_t>(n) * k, 0.25f), c(static_cast<std::size_t>(m) * n);
    for (auto _ : state) {
        // b is stored as n rows of k and passed as transposed. The factor 0.0f makes each
        // iteration overwrite c instead of adding to the previous result.
        nn::parallelSgemm(pool, m, n, k, 1.0f, a.data(), k, b.data(), k, true, 0.0f, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    // One iteration is 2 × 1500 × 2048 × 512, about 3.15 GFLOP. The leading 2.0 keeps the product
    // in double, as twice m·n·k no longer fits an int.
    const double flops = 2.0 * m * n * k * static_cast<double>(state.iterations());
    state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsRate);
}

void BM_MemoryRead(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    nn::ComputePool pool(threads);
    const std::size_t n = std::size_t{256} << 20;  // 1 GiB of floats: far beyond any cache
    std::vector<float> buf(n, 1.0f);
    // Eight doubles per thread put the results 64 bytes apart, so that threads do not write to the
    // same 64-byte cache line.
    std::vector<double> partial(static_cast<std::size_t>(threads) * 8);
    for (auto _ : state) {
        pool.parallelFor(static_cast<std::size_t>(threads), [&](std::size_t b, std::size_t e) {
            for (std::size_t t = b; t < e; ++t) {
                // The end of one share is computed like the start of the next, so the shares meet
                // without gap or overlap even when n is not divisible by the thread count. With 4
                // threads, share 1 runs from 64 Mi to 128 Mi floats.
                const std::size_t lo = n * t / static_cast<std::size_t>(threads);
                const std::size_t hi = n * (t + 1) / static_cast<std::size_t>(threads);
                // Eight separate sums let the compiler use vector additions. A single float sum
                // would have to be added in order under strict floating-point rules, and the loop
                // would measure the latency of the adder rather than memory.
                float acc[8] = {};
                for (std::size_t i = lo; i + 8 <= hi; i += 8) {
                    for (int k = 0; k < 8; ++k) acc[k] += buf[i + static_cast<std::size_t>(k)];
                }
                // The stored value reaches DoNotOptimize() through partial; a sum nobody used
                // could be removed together with its reads.
                partial[t * 8] = acc[0] + acc[7];
            }
        });
        benchmark::DoNotOptimize(partial.data());
    }
    // Bytes are counted in decimal GB: one pass reads 1.074 GB, so a pass of 0.1 s shows 10.7
    // GB/s.
    state.counters["GB/s"] = benchmark::Counter(
        static_cast<double>(n) * 4 * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
}

// The stored-type kernel alone on the logits shape (V × 512), in GB/s of weights.
void BM_MatVec(benchmark::State& state, nn::TensorType type, nn::KernelIsa isa, int threads) {
    nn::ComputePool pool(threads);
    const int rows = 51865, cols = 512;
    // Size of one stored row in the given type. For F16 it is 512 × 2 = 1024 bytes, which makes w
    // about 53 MB.
    const auto rowBytes = static_cast<std::size_t>(*nn::storageBytes(type, cols));
    // As F16, two such bytes form 0x1111, a small normal number, so neither subnormals nor NaNs
    // can disturb the timing.
    std::vector<std::byte> w(rowBytes * rows, std::byte{0x11});
    const nn::WeightMatrix m{w.data(), type, rows, cols, rowBytes};
    std::vector<float> x(cols, 0.5f), y(rows);
    for (auto _ : state) {
        nn::matmulRows(pool, m, x.data(), 1, cols, nullptr, y.data(), rows, isa);
        benchmark::DoNotOptimize(y.data());
    }
    // The rate is over stored bytes, so a compact type can finish sooner and still show a lower
    // figure. Compare it with MemoryRead, and compare types by time.
    state.counters["GB/s"] = benchmark::Counter(
        static_cast<double>(w.size()) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
}

// One encoder-sized product (1500 rows, small's fc1 768 → 3072 or fc2 3072 → 768) on random
// weights: the float path (expand the matrix, sgemm) against the integer one (quantize the
// activations, integer blocks), in GFLOP/s of the product.
void BM_EncoderProduct(benchmark::State& state, nn::TensorType type, bool integer,
                       nn::KernelIsa kernel, int planes, int in, int out, int threads) {
    nn::ComputePool pool(threads);
    const int rows = 1500;
    const auto rowBytes = static_cast<std::size_t>(*nn::storageBytes(type, std::uint64_t(in)));
    std::vector<std::byte> w(rowBytes * std::size_t(out));
    // The fixed seed gives the same weights and activations in every run and for every kernel.
    std::mt19937 gen(3);
    // The mask clears the sign bit and keeps the exponent field of a half float at 15 or less. The
    // largest possible value is 0x3F3F, about 1.81, so no infinity or NaN can occur.
    for (auto& b : w) b = std::byte(gen() & 0x3F);  // small quants, f16 scales near 2^-14..2
    const nn::WeightMatrix m{w.data(), type, out, in, rowBytes};
    std::vector<float> x(std::size_t(rows) * std::size_t(in)),
        y(std::size_t(rows) * std::size_t(out));
    // The remainder is converted to int before 1000 is subtracted, since the unsigned subtraction
    // would wrap below zero. The activations lie in -1..1 in steps of 0.001.
    for (float& v : x) v = float(int(gen() % 2001) - 1000) / 1000.0f;
    // The work buffers live outside the loop so that their memory can be reused from one iteration
    // to the next.
    std::vector<float> scratch;
    nn::QuantizedRows q;
    nn::QuantizedScratch qs;
    for (auto _ : state) {
        if (integer) {
            // Quantizing the activations is inside the timed loop because it has to be done for
            // each new input. Without it the comparison with the float path would favour the
            // integers.
            q.quantize(pool, x.data(), rows, in, nn::traits(type).hasMin(), planes, kernel);
            nn::quantizedProduct(pool, m, nullptr, q, y.data(), out, qs);
        } else {
            nn::linear(pool, m, nullptr, x.data(), rows, y.data(), scratch);
        }
        benchmark::DoNotOptimize(y.data());
    }
    // 768 × 3072 with 1500 rows is about 7.08 GFLOP. Starting with 2.0 matters: rows · in · out is
    // about 3.5e9 and would overflow an int.
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * rows * in * out * static_cast<double>(state.iterations()) / 1e9,
                           benchmark::Counter::kIsRate);
}

// ---- where the encoder's attention time goes ----

// One encoder layer's self-attention over a full window (1500 positions) of `shape`, split as
// the encoder runs it: per head and block of Transformer::kQueryBlock query rows, the scores
// QKᵀ (sgemm), their softmax, and the weighted values PV (sgemm); `part` runs one of them or
// all three. GFLOP/s counts the two products' arithmetic.
enum class AttentionPart { scores, softmax, weighted, whole, fused };

// Tasks are pairs of a head and a block of query rows, spread over the pool. Each writes its own
// rows and columns of out and uses the scratch of its slot, so no locking is needed.
void BM_EncoderAttention(benchmark::State& state, Shape shape, AttentionPart part, int threads,
                         int block) {
    nn::ComputePool pool(threads);
    const int A = whisper::kWindowFrames / 2, S = shape.state, H = shape.heads, hd = S / H;
    const std::size_t AS = std::size_t(A) * std::size_t(S);
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> q(AS), k(AS), v(AS), out(AS);
    for (auto* m : {&q, &k, &v})
        for (float& x : *m) x = normal(random);
    // One slot holds the scores of a whole block against all A keys: a block of 64 takes 64 × 1500
    // = 96000 floats, or 384 kB. Larger blocks mean fewer sgemm calls but more cache per thread.
    const std::size_t perSlot = std::size_t(block) * std::size_t(A);
    std::vector<float> scores(std::size_t(threads) * perSlot);
    // The softmax and weighted runs never compute scores themselves, so the buffer has to hold
    // plausible values before the loop starts.
    for (float& x : scores) x = normal(random) * 4.0f;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    // Rounded up, so that a short last block is included. With A = 1500 and a block of 64 there
    // are 24 blocks, and the last starts at row 1472 and has 28 rows.
    const std::size_t blocks = std::size_t((A + block - 1) / block);
    for (auto _ : state) {
        nn::forEachTask(pool, blocks * std::size_t(H), [&](std::size_t slot, std::size_t task) {
            // The quotient is the head and the remainder the block. With 24 blocks of 64 rows,
            // task 25 is head 1 starting at query row 64.
            const int head = static_cast<int>(task / blocks);
            const int r0 = static_cast<int>(task % blocks) * block;
            const int rows = std::min(block, A - r0);
            float* sc = scores.data() + slot * perSlot;
            // Heads lie side by side within each row of S values, so a head is reached by a column
            // offset and the leading dimension stays S. With hd = 64, head 3 starts at column 192.
            const std::size_t off = std::size_t(head) * std::size_t(hd);
            const bool both = part == AttentionPart::whole || part == AttentionPart::fused;
            // The scale 1/√hd is passed as the factor of the product, which saves a separate pass
            // over the scores. The result is rows × A, packed without gaps in the slot's scratch.
            if (part == AttentionPart::scores || both)
                nn::sgemm(rows, A, hd, scale, q.data() + std::size_t(r0) * S + off, S,
                          k.data() + off, S, true, 0.0f, sc, A);
            if (part == AttentionPart::softmax || part == AttentionPart::whole)
                for (int r = 0; r < rows; ++r) nn::softmax(sc + std::size_t(r) * A, std::size_t(A));
            if (part == AttentionPart::weighted || part == AttentionPart::whole)
                nn::sgemm(rows, hd, A, 1.0f, sc, A, v.data() + off, S, false, 0.0f,
                          out.data() + std::size_t(r0) * S + off, S);
            // Postpones the division of the softmax: the numerators are multiplied with V first,
            // then each output row is divided by its sum. That scales hd values per row instead of
            // A, for example 64 instead of 1500, and gives the same result up to rounding.
            if (part == AttentionPart::fused) {
                // One sum per query row, so block must not exceed 1024. The largest one registered
                // is 256.
                float sums[1024];
                for (int r = 0; r < rows; ++r)
                    sums[r] = nn::softmaxNumerators(sc + std::size_t(r) * A, std::size_t(A));
                float* o = out.data() + std::size_t(r0) * S + off;
                nn::sgemm(rows, hd, A, 1.0f, sc, A, v.data() + off, S, false, 0.0f, o, S);
                for (int r = 0; r < rows; ++r) {
                    const float inv = 1.0f / sums[r];
                    for (int i = 0; i < hd; ++i) o[std::size_t(r) * S + i] *= inv;
                }
            }
        });
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the matrix products that the chosen part runs. The softmax has none and shows 0
    // GFLOP/s, so only its time is meaningful.
    const double products = part == AttentionPart::softmax                                     ? 0
                            : part == AttentionPart::scores || part == AttentionPart::weighted ? 1
                                                                                               : 2;
    // Over all heads one product costs 2·A²·hd·H = 2·A²·S, about 2.3 GFLOP for S = 512.
    state.counters["GFLOP/s"] = benchmark::Counter(
        products * 2.0 * A * A * S * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
}

// The same layer through nn::attendRows with one kernel, in tasks of `block` query rows per
// head, as Transformer::encoderAttention() runs it. GFLOP/s as above.
void BM_EncoderAttentionKernel(benchmark::State& state, Shape shape, nn::SelfAttentionKernel kernel,
                               int threads, int block) {
    nn::ComputePool pool(threads);
    const int A = whisper::kWindowFrames / 2, S = shape.state, H = shape.heads, hd = S / H;
    const std::size_t AS = std::size_t(A) * std::size_t(S);
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> q(AS), k(AS), v(AS), out(AS);
    for (auto* m : {&q, &k, &v})
        for (float& x : *m) x = normal(random);
    // The kernel itself states how much scratch a task needs for this block size. Each slot gets
    // that much, so tasks running at the same time do not share any.
    const std::size_t perSlot = nn::selfAttentionScratch(kernel, A, hd, block);
    std::vector<float> scratch(std::size_t(threads) * perSlot);
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const std::size_t blocks = std::size_t((A + block - 1) / block);
    for (auto _ : state) {
        nn::forEachTask(pool, blocks * std::size_t(H), [&](std::size_t slot, std::size_t task) {
            const std::size_t off = (task / blocks) * std::size_t(hd);
            const int r0 = static_cast<int>(task % blocks) * block;
            // The pointers select the head's columns but stay at row 0; the first query row goes
            // to attendRows() separately. The keys and values are needed for all A positions
            // whichever rows a task handles.
            const nn::AttentionHead head{q.data() + off,
                                         k.data() + off,
                                         v.data() + off,
                                         out.data() + off,
                                         std::size_t(S),
                                         A,
                                         hd,
                                         scale};
            // min() shortens the last block, which would otherwise run past row A.
            nn::attendRows(kernel, head, r0, std::min(block, A - r0),
                           scratch.data() + slot * perSlot);
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * 2.0 * A * A * S * static_cast<double>(state.iterations()) / 1e9,
                           benchmark::Counter::kIsRate);
}

// ---- the engine ----

// integer: the products with quantized weights in bytes instead of float32 (the default where
// the CPU has VNNI), the activations in `planes` planes.
void BM_Encoder(benchmark::State& state, Shape shape, std::string type, int threads, bool integer,
                int planes) {
    Loaded& l = loaded(shape, type, threads);
    // This changes the cached model, which later benchmarks with the same shape, type and thread
    // count also use. The setting is therefore put back after the loop.
    l.model->transformer().setIntegerProducts(integer, planes);
    auto st = l.model->newState();
    // The mel window is prepared once, outside the loop, so that only encode() is timed. The audio
    // lasts 5 s, but the window is filled to its full length.
    l.model->mel(speechLikeAudio(5.0)).window(0, whisper::kWindowFrames, st->mel.data());
    for (auto _ : state) l.model->transformer().encode(*st);
    // Restores the choice that suits this CPU, with the default number of planes, before another
    // benchmark gets the model from loaded().
    l.model->transformer().setIntegerProducts(whisper::Transformer::integersPay());
    const double flops = encoderFlops(l.model->transformer().dims());
    state.counters["GFLOP/s"] = benchmark::Counter(
        flops * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    state.counters["RSS/file"] = l.rssRatio;
}

void BM_DecoderStep(benchmark::State& state, Shape shape, std::string type, int threads) {
    Loaded& l = loaded(shape, type, threads);
    auto st = l.model->newState();
    const auto& tf = l.model->transformer();
    l.model->mel(speechLikeAudio(5.0)).window(0, whisper::kWindowFrames, st->mel.data());
    // The decoder attends to the encoder's output, so the window has to be encoded before the
    // first decode().
    tf.encode(*st);
    const int prompt[4] = {50258, 50259, 50359, 50363};
    // Runs the four prompt tokens at positions 0 to 3 ahead of the timed steps.
    tf.decode(*st, prompt, 0, st->hidden.data());
    const int tok[1] = {1000};
    for (auto _ : state) {
        // A step at position 12: a realistic cache length, same work every iteration.
        tf.decode(*st, tok, 12, st->hidden.data());
        // The logits belong to the step: decoderStepBytes() counts the token embedding, and
        // leaving this product out would inflate the rate.
        tf.logits(st->hidden.data(), st->logits.data());
        benchmark::DoNotOptimize(st->logits.data());
    }
    // Everything a step streams: the weights and the window's half-float cross K/V.
    const auto& d = tf.dims();
    // K and V, for each decoder layer, A × S values of 2 bytes. Six layers with A = 1500 and S =
    // 512 make 18.4 MB per step.
    const double kvBytes = 2.0 * d.decoderLayers * d.audioCtx * d.state * 2;
    // Total traffic of a step, the figure to hold against MemoryRead at the same thread count. The
    // next counter leaves out the cross K/V and shows the weights alone.
    state.counters["allGB/s"] = benchmark::Counter(
        (decoderStepBytes(*l.model) + kvBytes) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
    state.counters["weightGB/s"] = benchmark::Counter(
        decoderStepBytes(*l.model) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
}

void BM_EndToEnd(benchmark::State& state, Shape shape, std::string type, int threads,
                 double seconds) {
    Loaded& l = loaded(shape, type, threads);
    const auto audio = speechLikeAudio(seconds);
    whisper::DecodeOptions opt;
    opt.language = "en";
    // Without fallbacks a window is decoded in a single attempt, so the time does not depend on
    // how often a random model's output would be rejected.
    opt.maxFallbacks = 0;
    opt.maxTokens = 20;  // a random model rarely ends early; the counter shows the real number
    double tokens = 0;
    for (auto _ : state) {
        // The decoder, the state and the mel are all made anew inside the loop, so their cost is
        // part of the result, unlike in BM_Encoder and BM_DecoderStep.
        const whisper::WindowDecoder dec(l.model->transformer(), l.model->vocabulary(), opt);
        auto st = l.model->newState();
        l.model->mel(audio).window(0, whisper::kWindowFrames, st->mel.data());
        const auto outcome = dec.decode(*st, 0);
        tokens += static_cast<double>(outcome.attempts.back().tokens.size());
    }
    // Mean number of tokens per run. Times can be compared only between runs with similar counts.
    state.counters["tokens"] = tokens / static_cast<double>(state.iterations());
}

// A whole transcribe() call (mel, encoder, 20 decoder steps) on an utterance of `seconds`,
// with the window encoded in full or trimmed to the utterance (DecodeOptions::trimAudioContext).
void BM_Utterance(benchmark::State& state, Shape shape, std::string type, int threads,
                  double seconds, bool trimmed) {
    Loaded& l = loaded(shape, type, threads);
    const auto audio = speechLikeAudio(seconds);
    // The same limits as in BM_EndToEnd; only trimAudioContext varies between the two runs of a
    // pair, so their difference shows the effect of trimming.
    whisper::DecodeOptions opt;
    opt.language = "en";
    opt.maxFallbacks = 0;
    opt.maxTokens = 20;
    opt.trimAudioContext = trimmed;
    for (auto _ : state) benchmark::DoNotOptimize(l.model->transcribe(audio, opt));
    // Number of encoder positions for this audio length, which shows how much shorter the trimmed
    // window is.
    state.counters["positions"] = whisper::encodedPositions(audio.size(), trimmed);
}

// Nothing is loaded here; models are made when a benchmark runs. In the engine part the shape,
// type and thread loops enclose all benchmarks of one model, so that in registration order they
// share a single load. Moving the thread loop inwards would reload the model again and again.
void registerAll() {
    for (int t : kThreads) {
        // Real time is used throughout because the default, the CPU time of the main thread,
        // leaves out the work of the pool's other threads.
        benchmark::RegisterBenchmark("Sgemm/threads", BM_Sgemm)
            ->Arg(t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("MemoryRead/threads", BM_MemoryRead)
            ->Arg(t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    for (int t : kThreads) {
        for (auto type : {nn::TensorType::F16, nn::TensorType::Q8_0, nn::TensorType::Q5_0}) {
            // The name is a temporary that lasts until the end of this statement, which is enough
            // because the library keeps its own copy.
            benchmark::RegisterBenchmark(("MatVec/" + std::string(nn::tensorTypeName(type)) +
                                          "/threads:" + std::to_string(t))
                                             .c_str(),
                                         BM_MatVec, type, nn::bestKernelIsa(), t)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (int t : kThreads) {
        for (auto type : {nn::TensorType::F16, nn::TensorType::Q8_0, nn::TensorType::Q5_0}) {
            // The float path, then the integer one with each byte kernel the CPU can run.
            for (int path = 0; path < 5; ++path) {
                // Path 0 is the float path, and paths 1 to 4 stand for the KernelIsa values 0 to
                // 3. A change to the order or number of those enumerators has to be matched here.
                const bool integer = path > 0;
                const auto kernel = static_cast<nn::KernelIsa>(std::max(0, path - 1));
                // Integer products need quantized weights, so F16 is left out. A kernel the CPU
                // cannot run must not be registered, as it could stop the whole run with an
                // illegal instruction.
                if (integer && (!nn::isQuantized(type) || !nn::canRun(kernel))) continue;
                for (int planes : {1, 2, 3}) {
                    if (!integer && planes == 2) continue;
                    // Both feed-forward matrices for widths 768 and 512, then the square shape of
                    // an attention projection at width 512.
                    for (auto [in, out] :
                         {std::pair{768, 3072}, std::pair{3072, 768}, std::pair{512, 2048},
                          std::pair{2048, 512}, std::pair{512, 512}}) {
                        benchmark::RegisterBenchmark(
                            ("EncoderProduct/" + std::string(nn::tensorTypeName(type)) +
                             (integer ? "/integer-" + std::string(nn::kernelIsaName(kernel)) +
                                            (planes > 1 ? "-" + std::to_string(planes) + "planes/"
                                                        : "/")
                                      : std::string("/float/")) +
                             std::to_string(in) + "x" + std::to_string(out) +
                             "/threads:" + std::to_string(t))
                                .c_str(),
                            BM_EncoderProduct, type, integer, kernel, planes, in, out, t)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime();
                    }
                }
            }
        }
    }
    for (const Shape& s : kShapes) {
        const std::pair<const char*, AttentionPart> parts[] = {
            {"scores", AttentionPart::scores},
            {"softmax", AttentionPart::softmax},
            {"weighted", AttentionPart::weighted},
            {"whole", AttentionPart::whole},
            {"fused", AttentionPart::fused}};
        // 3 thread counts, 6 block sizes and 5 parts make 90 benchmarks per shape.
        for (int t : kThreads)
            for (int block : {64, 96, 128, 160, 192, 256})
                for (const auto& [name, part] : parts)
                    benchmark::RegisterBenchmark(
                        ("EncoderAttention/" + std::string(s.name) + "/" + name +
                         "/block:" + std::to_string(block) + "/threads:" + std::to_string(t))
                            .c_str(),
                        BM_EncoderAttention, s, part, t, block)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
        for (nn::SelfAttentionKernel kernel :
             {nn::SelfAttentionKernel::Blas, nn::SelfAttentionKernel::Avx2,
              nn::SelfAttentionKernel::Avx512}) {
            if (!nn::canRun(kernel)) continue;
            // The kernel's own task size is the reference, tried at half, one, two and four times:
            // 64 would give 32, 64, 128 and 256.
            const int rows = nn::selfAttentionTaskRows(kernel);
            for (int t : kThreads)
                for (int block : {rows / 2, rows, 2 * rows, 4 * rows})
                    benchmark::RegisterBenchmark(
                        ("EncoderAttention/" + std::string(s.name) + "/kernel-" +
                         std::string(nn::selfAttentionKernelName(kernel)) +
                         "/block:" + std::to_string(block) + "/threads:" + std::to_string(t))
                            .c_str(),
                        BM_EncoderAttentionKernel, s, kernel, t, block)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
        }
    }
    for (const Shape& s : kShapes) {
        for (const char* type : kTypes) {
            for (int t : kThreads) {
                const std::string tag =
                    std::string(s.name) + "/" + type + "/threads:" + std::to_string(t);
                // Iterations are fixed because one encoder pass is long: two for the smaller
                // shape, one for a width above 600.
                benchmark::RegisterBenchmark(("Encoder/" + tag).c_str(), BM_Encoder, s,
                                             std::string(type), t, false, 1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(s.state > 600 ? 1 : 2);
                // The byte products with two planes (the default), one and three.
                for (int planes : {2, 1, 3})
                    if (std::string(type) != "f16")
                        benchmark::RegisterBenchmark(
                            ((planes == 2 ? std::string("EncoderInteger/")
                                          : "EncoderInteger" + std::to_string(planes) + "/") +
                             tag)
                                .c_str(),
                            BM_Encoder, s, std::string(type), t, true, planes)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime()
                            ->Iterations(s.state > 600 ? 1 : 2);
                benchmark::RegisterBenchmark(("DecoderStep/" + tag).c_str(), BM_DecoderStep, s,
                                             std::string(type), t)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(5);
                // The cast to int keeps the names short, as to_string(3.0) would give 3.000000.
                for (double secs : {3.0, 5.0, 10.0}) {
                    for (bool trimmed : {false, true}) {
                        benchmark::RegisterBenchmark(
                            ("Utterance" + std::to_string(static_cast<int>(secs)) + "s/" +
                             (trimmed ? "trimmed/" : "full/") + tag)
                                .c_str(),
                            BM_Utterance, s, std::string(type), t, secs, trimmed)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime()
                            ->Iterations(2);
                    }
                }
                for (double secs : {5.0, 10.0}) {
                    benchmark::RegisterBenchmark(
                        ("EndToEnd" + std::to_string(static_cast<int>(secs)) + "s/" + tag).c_str(),
                        BM_EndToEnd, s, std::string(type), t, secs)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->Iterations(1);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before RunSpecifiedBenchmarks(), which sees only what is registered by then. No
    // BENCHMARK macros are used here, so without this call there would be nothing to run.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
