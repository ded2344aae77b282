#include "engine/mt/linear.h"

#include <algorithm>
#include <cmath>

#include "engine/mt/model_file.h"
#include "engine/mt/translator_model.h"
#include "engine/nn/blas.h"
#include "engine/nn/int8_activations.h"
#include "engine/nn/int8_gemm.h"
#include "engine/nn/thread_pool.h"

namespace quorvane::mt {

namespace {

// From this many rows on, dequantizing cache-sized blocks for sgemm beats the int8 kernel
// (BM_Int8Product in bench_mt: about 16 rows vs 24 on a 2048x512 matrix).
constexpr std::size_t kDequantizeRows = 20;

std::string shapeText(const Variable& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(v.shape[i]);
    return s + "]";
}

void sgemmRows(const float* x, std::size_t rows, std::size_t in, const float* w, std::size_t out,
               float* y, nn::ThreadPool& pool) {
    auto chunk = [&](std::size_t b, std::size_t e) {
        nn::sgemm(int(rows), int(e - b), int(in), 1.0f, x, int(in), w + b * in, int(in), true, 0.0f,
                  y + b, int(out));
    };
    if (pool.size() > 1 && out >= 64 && rows * out * in > (1u << 16))
        pool.parallelFor(out, chunk, 32);
    else
        chunk(0, out);
}

}  // namespace

Linear Linear::load(const ModelFile& file, const std::string& prefix, std::size_t out,
                    std::size_t in, bool needBias) {
    const std::string name = prefix + "/weight";
    const Variable* w = file.find(name);
    if (!w) throw Error("model.bin lacks " + name);
    if (w->shape.size() != 2 || w->shape[0] == 0 || w->shape[1] == 0 ||
        (out && w->shape[0] != out) || (in && w->shape[1] != in))
        throw Error("model.bin: " + name + " has shape " + shapeText(*w) + ", expected [" +
                    std::to_string(out) + ", " + std::to_string(in) + "]");
    Linear l;
    l.out = w->shape[0];
    l.in = w->shape[1];
    if (w->type == DataType::int8) {
        const Variable* s = file.find(name + "_scale");
        if (!s || s->type != DataType::float32 || s->elements() != l.out)
            throw Error("model.bin: " + name + " is int8 without a matching weight_scale");
        auto q = file.payload(*w);
        l.quantized = reinterpret_cast<const std::int8_t*>(q.data());
        l.storage = file.storage();
        l.rowScale = file.toFloat(*s);
        for (float& f : l.rowScale) {
            if (!std::isfinite(f) || f <= 0)
                throw Error("model.bin: " + name + "_scale holds an invalid scale");
            f = 1.0f / f;
        }
    } else if (w->type == DataType::int16) {
        auto s = file.scalar(name + "_scale");
        if (!s || !std::isfinite(*s) || *s <= 0)
            throw Error("model.bin: " + name + " is int16 without a valid weight_scale");
        l.weight = file.toFloat(*w);
        for (float& f : l.weight) f = static_cast<float>(f / *s);
    } else if (w->type == DataType::int32) {
        throw Error("model.bin: " + name + " has an unsupported type (int32)");
    } else {
        l.weight = file.toFloat(*w);
    }
    if (const Variable* b = file.find(prefix + "/bias")) {
        if (b->elements() != l.out || b->shape.size() != 1 || b->type == DataType::int8)
            throw Error("model.bin: " + prefix + "/bias has shape " + shapeText(*b));
        l.bias = file.toFloat(*b);
    } else if (needBias) {
        throw Error("model.bin lacks " + prefix + "/bias");
    }
    return l;
}

void Linear::apply(const float* x, std::size_t rows, float* y, nn::ThreadPool& pool,
                   LinearScratch& scratch, bool relu) const {
    if (rows == 0) return;
    if (isQuantized() && applyInt8Activations(x, rows, y, pool, scratch, relu)) return;
    if (isQuantized() && rows < kDequantizeRows) {
        applyInt8Kernel(x, rows, y, pool);
    } else {
        if (isQuantized())
            applyDequantized(x, rows, y, pool, scratch);
        else
            sgemmRows(x, rows, in, weight.data(), out, y, pool);
        if (!bias.empty())
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t c = 0; c < out; ++c) y[r * out + c] += bias[c];
    }
    if (relu)
        for (std::size_t i = 0; i < rows * out; ++i) y[i] = std::max(y[i], 0.0f);
}

bool Linear::applyInt8Activations(const float* x, std::size_t rows, float* y, nn::ThreadPool& pool,
                                  LinearScratch& scratch, bool relu) const {
    if (in > nn::kInt8ActivationMaxInner) return false;
    if (scratch.quantized.size() < rows * in) scratch.quantized.resize(rows * in);
    if (scratch.scales.size() < rows) scratch.scales.resize(rows);
    if (!nn::quantizeRowsInt8(x, rows, in, scratch.quantized.data(), scratch.scales.data()))
        return false;
    nn::int8GemmInt8Activations(scratch.quantized.data(), scratch.scales.data(), rows, in,
                                quantized, rowScale.data(), bias.empty() ? nullptr : bias.data(),
                                out, y, &pool, relu);
    return true;
}

void Linear::applyInt8Kernel(const float* x, std::size_t rows, float* y,
                             nn::ThreadPool& pool) const {
    nn::int8GemmTransposed(x, rows, in, quantized, rowScale.data(),
                           bias.empty() ? nullptr : bias.data(), out, y, &pool);
}

void Linear::applyDequantized(const float* x, std::size_t rows, float* y, nn::ThreadPool& pool,
                              LinearScratch& scratch) const {
    // Blocks of weight rows small enough to stay in cache between dequantizing and sgemm;
    // each thread owns one slot of the scratch and takes every slots-th block.
    const std::size_t blockRows = std::max<std::size_t>(8, (32u << 10) / in);
    const std::size_t blocks = (out + blockRows - 1) / blockRows;
    const std::size_t slots = std::min<std::size_t>(std::size_t(pool.size()), blocks);
    if (scratch.blocks.size() < slots * blockRows * in)
        scratch.blocks.resize(slots * blockRows * in);
    auto work = [&](std::size_t firstSlot, std::size_t endSlot) {
        for (std::size_t slot = firstSlot; slot < endSlot; ++slot) {
            float* buffer = scratch.blocks.data() + slot * blockRows * in;
            for (std::size_t block = slot; block < blocks; block += slots) {
                const std::size_t r0 = block * blockRows;
                const std::size_t n = std::min(blockRows, out - r0);
                nn::int8Dequantize(quantized + r0 * in, rowScale.data() + r0, n, in, buffer,
                                   nullptr);
                nn::sgemm(int(rows), int(n), int(in), 1.0f, x, int(in), buffer, int(in), true, 0.0f,
                          y + r0, int(out));
            }
        }
    };
    if (slots > 1)
        pool.parallelFor(slots, work, 1);
    else
        work(0, slots);
}

void Linear::row(std::size_t r, float scale, float* dst) const {
    if (isQuantized()) {
        const std::int8_t* q = quantized + r * in;
        const float s = rowScale[r] * scale;
        for (std::size_t c = 0; c < in; ++c) dst[c] = float(q[c]) * s;
    } else {
        const float* w = weight.data() + r * in;
        for (std::size_t c = 0; c < in; ++c) dst[c] = w[c] * scale;
    }
}

}  // namespace quorvane::mt
