#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/nn/buffer.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/quantized_gemm.h"
#include "engine/whisper/weights.h"

namespace quorvane::whisper {

struct Dims {
    int state = 0, audioHeads = 0, textHeads = 0, mels = 0, audioCtx = 0, textCtx = 0, vocab = 0;
    int encoderLayers = 0, decoderLayers = 0;
};

// The buffers of one transcription: encoder activations, the window's cross-attention K/V,
// the self-attention KV cache and decoder scratch. Sized once for a full window, so the decode
// loop never allocates; the large ones are left unwritten until used, so a window encoded over
// fewer positions (`context`) costs only the memory it touches. One per concurrent call.
struct InferenceState {
    InferenceState(const Dims& d, int threads);

    // Positions the next encode() covers (at most audioCtx): mel holds 2·context frames.
    int context;
    std::vector<float> mel;  // M × 2·context, mel-major

    nn::Buffer<float> x;          // context × S: the residual stream, then the encoder output
    nn::Buffer<float> h;          // context × S: normed inputs, products
    nn::Buffer<float> big;        // context × 4S: the conv1 output; q, k, v, attention; the MLP
    nn::Buffer<float> columns;    // im2col of a slice of conv1 rows
    std::vector<float> weights;   // weights expanded to float32 (grown as needed)
    nn::QuantizedRows quantized;  // an input quantized for the integer products
    nn::QuantizedScratch quantizedScratch;
    std::vector<float> scores;        // per thread: attention rows
    std::span<const float> features;  // context × S: the encoder output (in x)

    nn::Buffer<std::uint16_t> crossK, crossV;  // per decoder layer and head: context × hd, halves
    nn::Buffer<float> selfK, selfV;            // per decoder layer: T × S
    std::vector<float> dx, dh, dq, dk, dv, dattn, dmlp;  // kMaxBatch rows
    std::vector<float> hidden;        // kMaxBatch × S, normalised decoder output
    std::vector<float> logits;        // V: the current step
    std::vector<float> promptLogits;  // V: after the prompt, the start of every attempt
    std::vector<float> filtered;      // V: the step's logits after suppression

    int threads;
};

// Forward passes of the encoder and the decoder.
class Transformer {
  public:
    static constexpr int kMaxBatch = 16;
    // Encoder attention rows per task: a 1500-key window measured 100 GFLOP/s per thread with
    // 192 rows (scores 1.1 MB), 92 with 64: sgemm packs the head's keys and values once per call.
    static constexpr int kQueryBlock = 192;

    Transformer(const Weights& w, const Dims& d, nn::ComputePool& pool)
        : w_(w), d_(d), pool_(pool) {
        integer_ = integersPay() && canUseIntegers();
    }

    const Dims& dims() const { return d_; }

    // Encodes state.mel (M × 2·context frames) into state.features, then the cross-attention
    // K/V of every decoder layer.
    void encode(InferenceState& s) const;

    // Whether the encoder's products with quantized weights run in bytes (nn/quantized_gemm.h)
    // or on weights expanded to float32 for sgemm. Bytes are the default where the CPU has the
    // VNNI byte dot products; with AVX2 alone the byte kernel measured no faster than sgemm, so
    // the float path stays. Only files whose encoder matrices are all quantized can switch.
    // The activations go in two planes by default (kIntegerPlanes): with one, the products run
    // up to twice as fast, but on whisper-base Q8_0 log-probabilities moved by up to 0.15 from
    // the float path's and a clip's greedy text changed; with two, by about 1e-3 at most (25
    // clips in six languages, their greedy text unchanged).
    static constexpr int kIntegerPlanes = 2;
    bool integerProducts() const { return integer_; }
    int integerPlanes() const { return planes_; }
    void setIntegerProducts(bool on, int planes = kIntegerPlanes) {
        integer_ = on && canUseIntegers();
        planes_ = planes;
    }
    static bool integersPay();

    // Runs tokens at positions pos0, pos0+1, … through the decoder, filling the KV cache, and
    // writes the final-normed hidden rows (tokens.size() × S) to `hidden`.
    void decode(InferenceState& s, std::span<const int> tokens, int pos0, float* hidden) const;

    // logits (V) = token_embedding · hidden row.
    void logits(const float* hidden, float* out) const;

  private:
    bool canUseIntegers() const;
    void encoderAttention(InferenceState& s, const float* q, const float* k, const float* v,
                          float* out) const;
    void convolutions(InferenceState& s) const;
    // y (context × l.rows) = x · lᵀ + bias. sameInput: x is the previous product's input, whose
    // quantization (in s.quantized) serves again.
    void product(InferenceState& s, const Linear& l, const float* x, bool sameInput,
                 float* y) const;
    void decodeChunk(InferenceState& s, std::span<const int> tokens, int pos0, float* hidden) const;

    const Weights& w_;
    Dims d_;
    nn::ComputePool& pool_;
    bool integer_ = false;
    int planes_ = kIntegerPlanes;
};

}  // namespace quorvane::whisper
