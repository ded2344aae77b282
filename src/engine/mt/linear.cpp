#include "engine/mt/linear.h"

#include <algorithm>
#include <cmath>

#include "engine/mt/model_file.h"
#include "engine/mt/translator_model.h"
#include "engine/nn/blas.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/int8_activations.h"
#include "engine/nn/int8_gemm.h"
#include "engine/nn/ops.h"
#include "engine/nn/parallel.h"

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

void Linear::apply(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                   LinearScratch& scratch, bool relu) const {
    if (rows == 0) return;
    if (isQuantized() && applyInt8Activations(x, rows, y, pool, scratch, relu)) return;
    if (isQuantized() && rows < kDequantizeRows) {
        applyInt8Kernel(x, rows, y, pool);
    } else {
        if (isQuantized())
            applyDequantized(x, rows, y, pool, scratch);
        else
            nn::parallelSgemm(pool, int(rows), int(out), int(in), 1.0f, x, int(in), weight.data(),
                              int(in), true, 0.0f, y, int(out));
        if (!bias.empty()) nn::addBias(y, rows, out, bias.data());
    }
    if (relu) nn::activate(nn::Activation::Relu, y, rows * out);
}

bool Linear::applyInt8Activations(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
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
                             nn::ComputePool& pool) const {
    nn::int8GemmTransposed(x, rows, in, quantized, rowScale.data(),
                           bias.empty() ? nullptr : bias.data(), out, y, &pool);
}

void Linear::applyDequantized(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                              LinearScratch& scratch) const {
    // Blocks of weight rows small enough to stay in cache between dequantizing and sgemm;
    // each thread slot owns one buffer of the scratch.
    const std::size_t blockRows = std::max<std::size_t>(8, (32u << 10) / in);
    const std::size_t blocks = (out + blockRows - 1) / blockRows;
    const std::size_t slots = nn::taskSlots(pool, blocks);
    if (scratch.blocks.size() < slots * blockRows * in)
        scratch.blocks.resize(slots * blockRows * in);
    nn::forEachTask(pool, blocks, [&](std::size_t slot, std::size_t block) {
        float* buffer = scratch.blocks.data() + slot * blockRows * in;
        const std::size_t r0 = block * blockRows;
        const std::size_t n = std::min(blockRows, out - r0);
        nn::int8Dequantize(quantized + r0 * in, rowScale.data() + r0, n, in, buffer, nullptr);
        nn::sgemm(int(rows), int(n), int(in), 1.0f, x, int(in), buffer, int(in), true, 0.0f, y + r0,
                  int(out));
    });
}

void Linear::row(std::size_t r, float scale, float* dst) const {
    if (isQuantized()) {
        const float s = rowScale[r] * scale;
        nn::int8Dequantize(quantized + r * in, &s, 1, in, dst, nullptr);
    } else {
        const float* w = weight.data() + r * in;
        for (std::size_t c = 0; c < in; ++c) dst[c] = w[c] * scale;
    }
}

}  // namespace quorvane::mt
