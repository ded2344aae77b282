#pragma once

// The layout the byte-product kernels read (quantized_gemm.h), and their entry points, each
// compiled in its own file with its instruction set named on the functions alone, so the
// library still runs on a CPU without it.
//
// The row-pair layout of the AVX2 and portable kernels. A row of K inputs is split into blocks
// of 32 and the blocks into groups of 8 (the last group
// padded with empty blocks of scale 0). A group is stored as 8 steps of 32 bytes; step s holds
// the 4 quants 4s..4s+3 of each of the group's 8 blocks, block l at bytes 4l..4l+3. So one
// 32-bit lane of a byte dot product accumulates one whole block over the 8 steps, and one
// conversion to float and one multiply-add by the 8 blocks' scales finish 256 products.
// Weight rows are stored in pairs (an odd last row is paired with an empty one), the two rows'
// 32-byte steps alternating, so a 512-bit load takes one step of both.
//
// An activation row may come in two or three planes, adjacent rows of the layout: the row's
// bytes and those of what each rounding left over, with a step of 1/255 of the previous
// plane's. The kernels treat planes as rows and add the planes' sums into one output.

#include <cstddef>
#include <cstdint>

namespace quorvane::nn::bytes {

inline constexpr int kGroupBlocks = 8;
inline constexpr int kMaxPlanes = 3;
inline constexpr int kGroupBytes = kGroupBlocks * 32;

struct Operands {
    const std::uint8_t* x;  // rows × groups × 256 signed quants
    const float* xScale;    // rows × groups × 8
    const std::int8_t* w;   // pairs × groups × 512 quants
    const float* wScale;    // pairs × groups × 16: the group's 8 scales of each row
    std::size_t groups;
    const float* bias;  // may be null
    float* y;
    std::size_t ldy;
    int outputs;
    int planes;  // layout rows per output row (1 to 3)
};

// Output c of layout row r: the first plane sets it (with the bias), the second adds to it.
// One thread stores all layout rows of its outputs, in order (row panels hold a multiple of
// 12 rows), so a row's first plane is stored before the others are added.
inline void store(const Operands& o, int r, int c, float sum) {
    float& out = o.y[std::size_t(r / o.planes) * o.ldy + std::size_t(c)];
    if (r % o.planes == 0)
        out = sum + (o.bias ? o.bias[c] : 0.0f);
    else
        out += sum;
}

// y[r][c] = bias[c] + Σ blocks xScale · wScale · Σ x·w, for layout rows [r0, r1) and the
// outputs of pairs [p0, p1), on signed activations.
void tileAvx2(const Operands& o, int r0, int r1, int p0, int p1);

// Activation rows [r0, r1) of x (row stride k) quantized into the layout above in `planes`
// planes, with Σx per block when blockSums is not null; false if a value is not finite.
bool quantizeAvx2(const float* x, std::size_t k, int r0, int r1, std::size_t groups, int planes,
                  std::uint8_t* q, float* scale, float* blockSums);

// The column layout of the VNNI kernels. A weight matrix is cut into groups of 16 outputs (the
// last padded with empty rows); for each block of 32 inputs a group holds 8 steps of 64 bytes,
// step s giving the quants 4s..4s+3 of each of the 16 outputs, output l at bytes 4l..4l+3. So
// one 32-bit lane of a byte dot product is one output, and a block's sums leave the kernel as
// 16 consecutive outputs, with no horizontal sums and whole-vector stores. Beside the quants,
// per group and block: the 16 scales and −128 · Σw of each output.
//
// Activation rows keep their bytes in element order, offset by 128: plane 1, then the further
// planes, each row `planes · k` bytes. Plane 2 quantizes what plane 1's rounding left
// over (at most half a step) with a step of exactly 1/255 of plane 1's, so the two sums combine
// exactly in integers, 255 · Σq₁w + Σq₂w, before one conversion to float. A third plane (the
// second's leftover, 1/255 of its step again) is added in float. The row's scale per block is
// that of its last plane.
struct ColumnOperands {
    const std::uint8_t* x;        // rows × planes × k quants, offset by 128
    const float* xScale;          // rows × blocks
    const std::int8_t* w;         // groups × blocks × 512 quants
    const float* wScale;          // groups × blocks × 16
    const std::int32_t* wOffset;  // groups × blocks × 16: −128 · the block's quant sum
    std::size_t blocks;           // per row
    int planes;
    const float* bias;  // may be null
    float* y;
    std::size_t ldy;
    int outputs;
};

inline constexpr int kColumnGroup = 16;
inline constexpr int kColumnBlockBytes = 32 * kColumnGroup;

// y = x · wᵀ + bias for activation rows [r0, r1) and the outputs of column groups [g0, g1).
void columnsAvx512Vnni(const ColumnOperands& o, int r0, int r1, int g0, int g1);
void columnsAvxVnni(const ColumnOperands& o, int r0, int r1, int g0, int g1);

// Activation rows [r0, r1) of x (row stride k) quantized into the column layout, with Σx per
// block when blockSums is not null; false if a value is not finite.
bool quantizeColumnsAvx2(const float* x, std::size_t k, int r0, int r1, int planes, std::uint8_t* q,
                         float* scale, float* blockSums);

}  // namespace quorvane::nn::bytes
