#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::nn {

class ComputePool;

// Weight matrices left in a model file's own float or int16 type, read where they lie (a
// memory-mapped file gives no alignment), for products with float activations.
enum class StoredType : std::uint8_t { F32, F16, BF16, I16 };

constexpr std::size_t storedItemBytes(StoredType type) {
    return type == StoredType::F32 ? 4 : 2;
}

struct StoredMatrix {
    const std::byte* data = nullptr;  // [rows][cols], row-major, any alignment
    StoredType type = StoredType::F32;
    std::size_t rows = 0, cols = 0;
    float scale = 1;  // multiplies every value (the one scale of int16 weights)

    const std::byte* row(std::size_t r) const { return data + r * cols * storedItemBytes(type); }
};

// y[i][j] = scale · Σ_k x[i][k]·w[j][k] + bias[j], clamped at zero with relu, for i < m and
// j < w.rows; x is [m][w.cols], y [m][w.rows], bias may be null. Meant for the few rows of a
// decoder step: each weight row is read from memory once for up to four activation rows, in
// one sequential stream, and bias and relu are applied while the outputs are in registers.
// Output rows are split over the pool (null: inline). The AVX2 kernel is chosen at run time.
void storedProduct(const StoredMatrix& w, const float* x, std::size_t m, const float* bias,
                   bool relu, float* y, ComputePool* pool);

// The plain loop, always available (tests compare the two).
void storedProductPortable(const StoredMatrix& w, const float* x, std::size_t m, const float* bias,
                           bool relu, float* y, ComputePool* pool);

// Rows [first, first + n) as floats with the scale applied, into out [n][w.cols].
void expandStoredRows(const StoredMatrix& w, std::size_t first, std::size_t n, float* out);

}  // namespace quorvane::nn
