/*
 * Holds one weight matrix and multiplies batches of row vectors by it, choosing a kernel by weight
 * type and batch size. The factories fill in a shape, a type, a byte pointer and a shared owner
 * that keeps those bytes alive; a layer read from the model file points into its mapping rather
 * than copying. `apply` is the usual entry: int8 weights first try quantized activations and then
 * one of two fallbacks, while the other types stream small batches and hand larger ones to sgemm.
 * `row`, `addRow` and `selectRows` read single rows for look-ups and reduced layers. Working
 * buffers live in the caller's LinearScratch, so concurrent callers each need their own.
 */
#include "engine/mt/linear.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
// From this many rows on, sgemm beats streaming float weights once per four rows
// (BM_FloatProduct in bench_mt).
constexpr std::size_t kSgemmRows = 16;

// Formats a shape for error messages: {2048, 512} gives "[2048, 512]", and a scalar's empty shape
// gives "[]".
std::string shapeText(const Variable& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(v.shape[i]);
    return s + "]";
}

}  // namespace

// The default case covers the three two-byte types (float16, bfloat16, int16), so a new WeightType
// of another width needs its own case. With in = 512 a row takes 2048 bytes as float32, 1024 as
// float16 and 512 as int8.
std::size_t Linear::rowBytes() const {
    switch (type) {
        case WeightType::Float32:
            return in * 4;
        case WeightType::Int8:
            return in;
        default:
            return in * 2;
    }
}

// Builds a view that owns nothing, so it is valid only while this layer's `storage` lives. int8
// has no case here and would be labelled F32, which is why `apply`, `row` and `addRow` branch on
// isQuantized() first. int16 carries its single multiplier along in `scale`.
nn::StoredMatrix Linear::stored() const {
    nn::StoredMatrix m;
    m.data = reinterpret_cast<const std::byte*>(data);
    m.rows = out;
    m.cols = in;
    switch (type) {
        case WeightType::Float16:
            m.type = nn::StoredType::F16;
            break;
        case WeightType::BFloat16:
            m.type = nn::StoredType::BF16;
            break;
        case WeightType::Int16:
            m.type = nn::StoredType::I16;
            m.scale = rowScale.at(0);
            break;
        default:
            m.type = nn::StoredType::F32;
            break;
    }
    return m;
}

// The file may place a payload at any byte offset, and reading a float through a misaligned
// pointer is undefined behaviour. An address such as 0x1002 leaves remainder 2 and yields null,
// which sends applySgemm to the path that expands blocks into a float buffer.
const float* Linear::alignedFloats() const {
    if (type != WeightType::Float32 || reinterpret_cast<std::uintptr_t>(data) % alignof(float))
        return nullptr;
    return reinterpret_cast<const float*>(data);
}

Linear Linear::load(const ModelFile& file, const std::string& prefix, std::size_t out,
                    std::size_t in, bool needBias) {
    const std::string name = prefix + "/weight";
    const Variable* w = file.find(name);
    if (!w) throw Error("model.bin lacks " + name);
    // Empty dimensions are refused even when the caller passes 0 for "any", because blockedSgemm
    // and addRow divide by `in`. An expected size of 0 skips only its own comparison, and shows up
    // as 0 in the message.
    if (w->shape.size() != 2 || w->shape[0] == 0 || w->shape[1] == 0 ||
        (out && w->shape[0] != out) || (in && w->shape[1] != in))
        throw Error("model.bin: " + name + " has shape " + shapeText(*w) + ", expected [" +
                    std::to_string(out) + ", " + std::to_string(in) + "]");
    Linear l;
    l.out = w->shape[0];
    l.in = w->shape[1];
    // The parser checked that the payload is exactly out × in items inside the file.
    l.data = file.payload(*w).data();
    // Sharing ownership of the file's bytes keeps `data` valid after the ModelFile itself is gone.
    l.storage = file.storage();
    switch (w->type) {
        case DataType::int8: {
            l.type = WeightType::Int8;
            const Variable* s = file.find(name + "_scale");
            if (!s || s->type != DataType::float32 || s->elements() != l.out)
                throw Error("model.bin: " + name + " is int8 without a matching weight_scale");
            l.rowScale = file.toFloat(*s);
            // The file stores the factor the weights were multiplied by, while the kernels want
            // the multiplier that undoes it. A stored scale of 64 becomes 0.015625, so the int8
            // value 127 reads back as about 1.98. Zero, negative, infinite and NaN scales are
            // refused before the division.
            for (float& f : l.rowScale) {
                if (!std::isfinite(f) || f <= 0)
                    throw Error("model.bin: " + name + "_scale holds an invalid scale");
                f = 1.0f / f;
            }
            break;
        }
        case DataType::int16: {
            l.type = WeightType::Int16;
            // int16 has one scale for the whole tensor, so rowScale gets a single element, the one
            // `stored()` reads with at(0). A scale of 1024 becomes a multiplier of about 0.000977.
            auto s = file.scalar(name + "_scale");
            if (!s || !std::isfinite(*s) || *s <= 0)
                throw Error("model.bin: " + name + " is int16 without a valid weight_scale");
            l.rowScale = {static_cast<float>(1.0 / *s)};
            break;
        }
        case DataType::int32:
            throw Error("model.bin: " + name + " has an unsupported type (int32)");
        case DataType::float16:
            l.type = WeightType::Float16;
            break;
        case DataType::bfloat16:
            l.type = WeightType::BFloat16;
            break;
        case DataType::float32:
            l.type = WeightType::Float32;
            break;
    }
    // A missing bias is an error only when the caller insists on one; otherwise the vector stays
    // empty, which the product methods read as "no bias". A bias that exists must be a vector of
    // exactly `out` elements, since the kernels receive only a bare pointer to it.
    if (const Variable* b = file.find(prefix + "/bias")) {
        if (b->elements() != l.out || b->shape.size() != 1 || b->type == DataType::int8)
            throw Error("model.bin: " + prefix + "/bias has shape " + shapeText(*b));
        l.bias = file.toFloat(*b);
    } else if (needBias) {
        throw Error("model.bin lacks " + prefix + "/bias");
    }
    return l;
}

Linear Linear::floatTable(const ModelFile& file, const std::string& name) {
    const Variable* v = file.find(name);
    if (!v) throw Error("model.bin lacks " + name);
    Linear l;
    // Integer types are refused because a table has no scale handling here: rowScale stays empty,
    // and `row` and `addRow` would need it to turn integers into floats.
    switch (v->type) {
        case DataType::float32:
            l.type = WeightType::Float32;
            break;
        case DataType::float16:
            l.type = WeightType::Float16;
            break;
        case DataType::bfloat16:
            l.type = WeightType::BFloat16;
            break;
        default:
            throw Error("model.bin: " + name + " is not a float table");
    }
    if (v->shape.size() != 2 || v->shape[0] == 0 || v->shape[1] == 0)
        throw Error("model.bin: " + name + " has shape " + shapeText(*v));
    l.out = v->shape[0];
    l.in = v->shape[1];
    l.data = file.payload(*v).data();
    l.storage = file.storage();
    return l;
}

Linear Linear::ofFloats(std::vector<float> weights, std::size_t out, std::size_t in) {
    if (weights.size() != out * in) throw Error("weights do not match the layer shape");
    // The vector moves into a shared heap object, so its buffer address stays the same when the
    // Linear is copied or moved. `data` must be taken before `owned` is moved into `storage`, as
    // the move leaves `owned` null.
    auto owned = std::make_shared<const std::vector<float>>(std::move(weights));
    Linear l;
    l.out = out;
    l.in = in;
    l.type = WeightType::Float32;
    l.data = reinterpret_cast<const std::uint8_t*>(owned->data());
    l.storage = std::move(owned);
    return l;
}

// rowScale is taken as ready multipliers, one per output row, and is not inverted the way `load`
// inverts the file's scales. A caller holding a file-style scale of 64 has to pass 1/64.
Linear Linear::ofInt8(std::vector<std::int8_t> weights, std::vector<float> rowScale,
                      std::size_t out, std::size_t in) {
    if (weights.size() != out * in || rowScale.size() != out)
        throw Error("weights do not match the layer shape");
    auto owned = std::make_shared<const std::vector<std::int8_t>>(std::move(weights));
    Linear l;
    l.out = out;
    l.in = in;
    l.type = WeightType::Int8;
    l.data = reinterpret_cast<const std::uint8_t*>(owned->data());
    l.storage = std::move(owned);
    l.rowScale = std::move(rowScale);
    return l;
}

void Linear::apply(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                   LinearScratch& scratch, bool relu) const {
    if (rows == 0) return;
    if (isQuantized()) {
        // This path receives the bias and relu itself, so a true result means y is finished. False
        // means y is untouched, and the batch size then picks the fallback: 19 rows use the int8
        // kernel, 20 rows dequantize for sgemm.
        if (applyInt8Activations(x, rows, y, pool, scratch, relu)) return;
        if (rows < kDequantizeRows)
            applyInt8Kernel(x, rows, y, pool);
        else
            applyDequantized(x, rows, y, pool, scratch);
    } else if (rows < kSgemmRows) {
        // storedProduct takes the bias and relu along with the product, so returning here keeps
        // them from being applied a second time below.
        applyStored(x, rows, y, pool, relu);
        return;
    } else {
        applySgemm(x, rows, y, pool, scratch);
    }
    if (!bias.empty()) nn::addBias(y, rows, out, bias.data());
    if (relu) nn::activate(nn::Activation::Relu, y, rows * out);
}

bool Linear::applyInt8Activations(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                                  LinearScratch& scratch, bool relu) const {
    // Both refusals, for a layer that is too wide and for a row that cannot be quantized, come
    // before anything is written to y, so the caller can still choose another strategy for the
    // same batch.
    if (in > nn::kInt8ActivationMaxInner) return false;
    // Buffers grow and are never shrunk, so they may be larger than this batch needs; just the
    // first rows * in values and the first `rows` scales are meaningful. Four rows with in = 512
    // use 2048 values and 4 scales.
    if (scratch.quantized.size() < rows * in) scratch.quantized.resize(rows * in);
    if (scratch.scales.size() < rows) scratch.scales.resize(rows);
    if (!nn::quantizeRowsInt8(x, rows, in, scratch.quantized.data(), scratch.scales.data()))
        return false;
    // The byte kernels measured 0.57-0.78x the 16-bit kernel's time at every batch size from
    // a single row to 64 (BM_Int8Product in bench_mt), with the same sums.
    if (nn::hasOffsetActivationKernel() && in <= nn::kOffsetActivationMaxInner) {
        if (scratch.offset.size() < rows * in) scratch.offset.resize(rows * in);
        nn::offsetActivations(scratch.quantized.data(), rows * in, scratch.offset.data());
        nn::int8GemmOffsetActivations(scratch.offset.data(), scratch.scales.data(), rows, in,
                                      quantized(), rowScale.data(),
                                      bias.empty() ? nullptr : bias.data(), out, y, &pool, relu);
        return true;
    }
    nn::int8GemmInt8Activations(scratch.quantized.data(), scratch.scales.data(), rows, in,
                                quantized(), rowScale.data(), bias.empty() ? nullptr : bias.data(),
                                out, y, &pool, relu);
    return true;
}

// Takes the activations as floats and quantizes nothing beforehand, so it stays available for the
// layers and inputs that applyInt8Activations turns down, and it needs no scratch.
void Linear::applyInt8Kernel(const float* x, std::size_t rows, float* y,
                             nn::ComputePool& pool) const {
    nn::int8GemmTransposed(x, rows, in, quantized(), rowScale.data(),
                           bias.empty() ? nullptr : bias.data(), out, y, &pool);
}

// Blocks of weight rows small enough to stay in cache between expanding them to float and
// sgemm; each thread slot owns one buffer of the scratch.
template <class Expand>
static void blockedSgemm(const float* x, std::size_t rows, std::size_t out, std::size_t in,
                         float* y, nn::ComputePool& pool, LinearScratch& scratch, Expand&& expand) {
    // Aims at 32768 floats (128 KiB) per block, but at least 8 weight rows. With in = 512 a block
    // has 64 rows; with in = 8192 the quotient is 4, so the minimum of 8 applies.
    const std::size_t blockRows = std::max<std::size_t>(8, (32u << 10) / in);
    const std::size_t blocks = (out + blockRows - 1) / blockRows;
    const std::size_t slots = nn::taskSlots(pool, blocks);
    // The buffer has to reach its full size before the tasks start: growing it inside a task would
    // move memory that other slots are using.
    if (scratch.blocks.size() < slots * blockRows * in)
        scratch.blocks.resize(slots * blockRows * in);
    nn::forEachTask(pool, blocks, [&](std::size_t slot, std::size_t block) {
        float* buffer = scratch.blocks.data() + slot * blockRows * in;
        const std::size_t r0 = block * blockRows;
        // The last block takes what is left: with out = 100 and 64 rows per block, the second one
        // has 36.
        const std::size_t n = std::min(blockRows, out - r0);
        expand(r0, n, buffer);
        // A block of weight rows r0 to r0 + n yields the same columns of y, hence the start at y +
        // r0 with a stride of `out`. Blocks therefore write disjoint columns and need no locking,
        // and the zero beta overwrites whatever y held.
        nn::sgemm(int(rows), int(n), int(in), 1.0f, x, int(in), buffer, int(in), true, 0.0f, y + r0,
                  int(out));
    });
}

void Linear::applyDequantized(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                              LinearScratch& scratch) const {
    // Weights and multipliers must both advance by r0, because int8 has a separate multiplier for
    // each row.
    blockedSgemm(x, rows, out, in, y, pool, scratch, [&](std::size_t r0, std::size_t n, float* b) {
        nn::int8Dequantize(quantized() + r0 * in, rowScale.data() + r0, n, in, b, nullptr);
    });
}

void Linear::applyStored(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                         bool relu) const {
    nn::storedProduct(stored(), x, rows, bias.empty() ? nullptr : bias.data(), relu, y, &pool);
}

void Linear::applySgemm(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                        LinearScratch& scratch) const {
    // Aligned float32 weights are multiplied where they lie, with no copy. float16, bfloat16,
    // int16 and misaligned float32 go through per-thread float blocks instead.
    if (const float* w = alignedFloats()) {
        nn::parallelSgemm(pool, int(rows), int(out), int(in), 1.0f, x, int(in), w, int(in), true,
                          0.0f, y, int(out));
        return;
    }
    const nn::StoredMatrix m = stored();
    blockedSgemm(x, rows, out, in, y, pool, scratch, [&](std::size_t r0, std::size_t n, float* b) {
        nn::expandStoredRows(m, r0, n, b);
    });
}

// For int8 the extra scale is folded into the row's multiplier, saving a second pass: a multiplier
// of 0.5 and scale 4 turn a stored 3 into 6. Other types are expanded first and scaled afterwards
// unless the scale is 1. `r` is not range-checked, so it must be below `out`, and dst needs room
// for `in` floats.
void Linear::row(std::size_t r, float scale, float* dst) const {
    if (isQuantized()) {
        const float s = rowScale[r] * scale;
        nn::int8Dequantize(quantized() + r * in, &s, 1, in, dst, nullptr);
        return;
    }
    nn::expandStoredRows(stored(), r, 1, dst);
    if (scale != 1.0f)
        for (std::size_t c = 0; c < in; ++c) dst[c] *= scale;
}

// Expands the row piecewise into a small stack buffer, so adding it needs neither heap memory nor
// a scratch. With in = 600 the chunks hold 256, 256 and 88 values. As in `row`, `r` must be below
// `out`.
void Linear::addRow(std::size_t r, float* dst) const {
    constexpr std::size_t kChunk = 256;
    float buffer[kChunk];
    const std::size_t item = rowBytes() / in;
    for (std::size_t c0 = 0; c0 < in; c0 += kChunk) {
        const std::size_t n = std::min(kChunk, in - c0);
        // The position is counted in bytes because `data` is a byte pointer. For int16 with in =
        // 600, the second chunk of row 3 starts at 3 * 1200 + 256 * 2 = 4112.
        const std::uint8_t* part = data + r * rowBytes() + c0 * item;
        if (isQuantized()) {
            const float s = rowScale[r];
            nn::int8Dequantize(reinterpret_cast<const std::int8_t*>(part), &s, 1, n, buffer,
                               nullptr);
        } else {
            // Narrows the view to a one-row matrix of n columns starting at this chunk, keeping
            // the type and the int16 scale; row 0 of that view is then the chunk itself.
            nn::StoredMatrix m = stored();
            m.data = reinterpret_cast<const std::byte*>(part);
            m.rows = 1;
            m.cols = n;
            nn::expandStoredRows(m, 0, 1, buffer);
        }
        nn::addInPlace(dst + c0, buffer, n);
    }
}

// Output i of the new layer is output rows[i] of this one, so order and duplicates in `rows` carry
// over. The weights keep their stored type, and the result does not depend on this layer's
// storage.
Linear Linear::selectRows(const std::vector<int>& rows) const {
    const std::size_t bytes = rowBytes();
    auto owned = std::make_shared<std::vector<std::uint8_t>>(rows.size() * bytes);
    Linear l;
    l.out = rows.size();
    l.in = in;
    l.type = type;
    // The single int16 multiplier applies to all rows and is copied whole, whereas int8
    // multipliers are picked row by row in the loop below.
    if (type == WeightType::Int16) l.rowScale = rowScale;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The sign is tested before the cast, since a negative int would turn into a huge size_t;
        // both tests must come before the memcpy that uses the index.
        if (rows[i] < 0 || std::size_t(rows[i]) >= out) throw Error("row out of range");
        const std::size_t r = std::size_t(rows[i]);
        std::memcpy(owned->data() + i * bytes, data + r * bytes, bytes);
        if (isQuantized()) l.rowScale.push_back(rowScale[r]);
        if (!bias.empty()) l.bias.push_back(bias[r]);
    }
    l.data = owned->data();
    l.storage = std::move(owned);
    return l;
}

}  // namespace quorvane::mt
