/*
 * Multiplies float activation rows by a block-quantized weight matrix using integer dot products.
 * QuantizedRows::quantize comes first: it settles the kernel, turns the activations into bytes
 * with block scales and reports whether they are usable. quantizedProduct then unpacks the weights
 * into the scratch, in the layout that same kernel reads, and splits the outputs over the pool.
 * With more than one plane, a later plane holds what rounding left over in the one before. Weight
 * types with a block minimum need the activations' block sums too, which a small float matrix
 * product adds at the end.
 */
#include "engine/nn/quantized_gemm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/nn/blas.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/half.h"
#include "engine/nn/quantized_gemm_kernels.h"

namespace quorvane::nn {

namespace {

using bytes::kGroupBlocks;
using bytes::kGroupBytes;
// Activations and weights are cut at the same block length, so one integer sum per block pair
// needs just one product of two scales.
constexpr int kBlock = kQuantBlockElements;
// Activation bytes of one row panel: the rows a thread passes its weight rows over should stay
// in its L2 cache.
constexpr std::size_t kPanelBytes = 256 << 10;

// Rounds the blocks up to whole groups of eight: 320 columns are 10 blocks and take 2 groups. The
// six spare lanes hold zero quants and zero scales and add nothing to a sum.
std::size_t groupsFor(int cols) {
    const std::size_t blocks = std::size_t(cols) / kBlock;
    return (blocks + kGroupBlocks - 1) / kGroupBlocks;
}

// Where quant i of block b of a row lands in that row's stretch of the layout: group b/8, step
// i/4, lane b%8, byte i%4.
constexpr std::size_t activationAt(std::size_t b, int i) {
    // Four consecutive quants of a block share one 32-bit lane, and eight blocks lie side by side
    // in a 32-byte step. Quant 6 of block 9 lands at kGroupBytes + 32 + 4 + 2.
    return (b / kGroupBlocks) * kGroupBytes + std::size_t(i / 4) * 32 + (b % kGroupBlocks) * 4 +
           std::size_t(i % 4);
}

// Quantizes the 32 values v of a block to bytes at their places in row stretch q, returns the
// scale, and leaves in v what the rounding left over (v − q · scale, rounded once). The step is
// max|v| / 127, or `step` when that is not negative (a second plane's: 1/255 of the first's).
float quantizeBlockPortable(float* v, std::size_t b, std::uint8_t* q, float step = -1.0f) {
    // For a largest value of 2.54 the scale is 0.02; a value of 1.005 becomes 50.25, is stored as
    // 50 and leaves 0.005 in v.
    float largest = 0;
    for (int i = 0; i < kBlock; ++i) largest = std::max(largest, std::fabs(v[i]));
    // An all-zero block, or a step of 0 handed on from one, gets inverse 0 and so zero quants,
    // without a division by zero.
    const float inverse =
        step >= 0 ? (step > 0 ? 1.0f / step : 0.0f) : (largest > 0 ? 127.0f / largest : 0.0f);
    const float d = step >= 0 ? step : largest / 127.0f;
    for (int i = 0; i < kBlock; ++i) {
        // The clamp matters for a second plane: a remainder of half a step is 127.5 of the finer
        // steps and could round to 128. It also keeps −128 out of the bytes.
        const int n = std::clamp(int(std::nearbyint(v[i] * inverse)), -127, 127);
        // The signed quant is stored as its two's complement byte; tilePortable casts it back
        // before multiplying.
        q[activationAt(b, i)] = std::uint8_t(n);
        // The fused form subtracts the exact product, so the next plane corrects the true rounding
        // error and not one blurred by a second rounding.
        v[i] = std::fma(-float(n), d, v[i]);
    }
    return d;
}

// Writes rows [r0, r1) of the row-pair layout, the planes of a row directly behind one another:
// plane p of row r is layout row r · planes + p. A false return leaves the buffers partly written.
bool quantizePortable(const float* x, std::size_t k, int r0, int r1, std::size_t groups, int planes,
                      std::uint8_t* q, float* scale, float* blockSums) {
    const std::size_t blocks = k / kBlock;
    const std::size_t rowBytes = groups * kGroupBytes, rowScales = groups * kGroupBlocks;
    for (int r = r0; r < r1; ++r) {
        const float* xr = x + std::size_t(r) * k;
        std::uint8_t* qr = q + std::size_t(r) * std::size_t(planes) * rowBytes;
        float* sr = scale + std::size_t(r) * std::size_t(planes) * rowScales;
        // The buffers are reused between calls, so stale bytes in the padding lanes have to be
        // cleared along with their scales.
        std::memset(qr, 0, std::size_t(planes) * rowBytes);
        std::fill(sr, sr + std::size_t(planes) * rowScales, 0.0f);
        for (std::size_t b = 0; b < blocks; ++b) {
            float v[kBlock];
            float sum = 0;
            for (int i = 0; i < kBlock; ++i) {
                v[i] = xr[b * kBlock + std::size_t(i)];
                // Infinity or NaN would spoil the scale of the whole block and has no byte form,
                // so the row is given up.
                if (!std::isfinite(v[i])) return false;
                // Summed from the original values, before quantizeBlockPortable overwrites v with
                // remainders.
                sum += v[i];
            }
            // The planes must run in order, since each reads the remainder in v and the scale of
            // the one before. Plane 0 passes −1 to have its step taken from the block's maximum.
            for (int p = 0; p < planes; ++p)
                sr[std::size_t(p) * rowScales + b] = quantizeBlockPortable(
                    v, b, qr + std::size_t(p) * rowBytes,
                    p == 0 ? -1.0f : sr[std::size_t(p - 1) * rowScales + b] / 255.0f);
            // Block sums are stored densely, blocks per row, without the padding to whole groups
            // that the scales have.
            if (blockSums) blockSums[std::size_t(r) * blocks + b] = sum;
        }
    }
    return true;
}

// The signed quant i (0..31) of a block of type T, and its minimum (0 without one).
template <TensorType T>
int quantOf(const std::byte* blk, int i) {
    // Q8_0 stores signed bytes, used as they are; the other types store unsigned quants, which the
    // type's zero point shifts to signed. With if constexpr only the branch for T is compiled.
    constexpr TypeTraits t = traits(T);
    if constexpr (T == TensorType::Q8_0)
        return static_cast<std::int8_t>(std::to_integer<std::uint8_t>(blk[t.quantsAt + i]));
    else
        return unsignedQuant<T>(blk, i) - t.zero;
}

// Weight rows [p0, p1) pairs into the kernels' layout.
template <TensorType T>
void packPairs(const WeightMatrix& w, std::size_t p0, std::size_t p1, std::size_t groups,
               QuantizedScratch& s) {
    // Interleaves two weight rows: a 64-byte step holds 32 bytes of the even row followed by 32 of
    // the odd one, each laid out as in activationAt. Different pairs touch different stretches of
    // the scratch, so threads need no locking.
    constexpr TypeTraits t = traits(T);
    const std::size_t blocks = std::size_t(w.cols) / kBlock;
    for (std::size_t p = p0; p < p1; ++p) {
        std::int8_t* q = s.quants.data() + p * groups * 2 * kGroupBytes;
        float* sc = s.scales.data() + p * groups * 2 * kGroupBlocks;
        // Clearing covers both the padding lanes and the absent second row when the row count is
        // odd.
        std::memset(q, 0, groups * 2 * kGroupBytes);
        std::fill(sc, sc + groups * 2 * kGroupBlocks, 0.0f);
        for (int h = 0; h < 2; ++h) {
            const int row = int(2 * p) + h;
            // With five rows, pair 2 holds row 4 alone; its other half keeps the zeros written
            // above.
            if (row >= w.rows) break;
            const std::byte* src = w.row(row);
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::byte* blk = src + b * std::size_t(t.blockBytes);
                const std::size_t g = b / kGroupBlocks, l = b % kGroupBlocks;
                for (int i = 0; i < kBlock; ++i)
                    q[g * 2 * kGroupBytes + std::size_t(i / 4) * 64 + std::size_t(h) * 32 + l * 4 +
                      std::size_t(i % 4)] = std::int8_t(quantOf<T>(blk, i));
                const std::size_t at = g * 2 * kGroupBlocks + std::size_t(h) * kGroupBlocks + l;
                sc[at] = loadHalf(blk + t.scaleAt);
                // The minimums form a plain rows × blocks matrix in row order, the shape the float
                // product in quantizedProduct reads.
                if constexpr (t.hasMin())
                    s.minimums[std::size_t(row) * blocks + b] = loadHalf(blk + t.minAt);
            }
        }
    }
}

void pack(ComputePool& pool, const WeightMatrix& w, std::size_t groups, QuantizedScratch& s) {
    const std::size_t pairs = (std::size_t(w.rows) + 1) / 2;
    // Buffers grow but do not shrink, so a scratch reused for smaller matrices keeps its storage.
    auto grow = [](auto& v, std::size_t n) { v.resize(std::max(v.size(), n)); };
    grow(s.quants, pairs * groups * 2 * kGroupBytes);
    grow(s.scales, pairs * groups * 2 * kGroupBlocks);
    if (traits(w.type).hasMin()) grow(s.minimums, std::size_t(w.rows) * std::size_t(w.cols) / 32);
    // Resizing has to be finished here: the threads take raw pointers into these vectors.
    pool.parallelFor(
        pairs,
        [&](std::size_t b, std::size_t e) {
            // Turns the run-time type into a template argument once per range, which keeps type
            // tests out of the loop over the quants.
            switch (w.type) {
                case TensorType::Q8_0:
                    return packPairs<TensorType::Q8_0>(w, b, e, groups, s);
                case TensorType::Q4_0:
                    return packPairs<TensorType::Q4_0>(w, b, e, groups, s);
                case TensorType::Q4_1:
                    return packPairs<TensorType::Q4_1>(w, b, e, groups, s);
                case TensorType::Q5_0:
                    return packPairs<TensorType::Q5_0>(w, b, e, groups, s);
                case TensorType::Q5_1:
                    return packPairs<TensorType::Q5_1>(w, b, e, groups, s);
                default:
                    return;
            }
        },
        8);
}

// Weight rows of column groups [g0, g1) into the VNNI kernels' column layout.
template <TensorType T>
void packColumnGroups(const WeightMatrix& w, std::size_t g0, std::size_t g1, QuantizedScratch& s) {
    // One group holds G weight rows side by side. For a given block, a 64-byte step carries four
    // quants of each row, so one activation step can be multiplied with G rows at once.
    constexpr TypeTraits t = traits(T);
    constexpr std::size_t G = bytes::kColumnGroup;
    const std::size_t blocks = std::size_t(w.cols) / kBlock;
    for (std::size_t g = g0; g < g1; ++g) {
        std::int8_t* q = s.quants.data() + g * blocks * bytes::kColumnBlockBytes;
        float* sc = s.scales.data() + g * blocks * G;
        std::int32_t* off = s.offsets.data() + g * blocks * G;
        // Zero quants, scales and offsets make the unused rows of an incomplete last group
        // contribute nothing.
        std::memset(q, 0, blocks * bytes::kColumnBlockBytes);
        std::fill(sc, sc + blocks * G, 0.0f);
        std::fill(off, off + blocks * G, 0);
        for (std::size_t l = 0; l < G; ++l) {
            const std::size_t row = g * G + l;
            if (row >= std::size_t(w.rows)) break;
            const std::byte* src = w.row(int(row));
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::byte* blk = src + b * std::size_t(t.blockBytes);
                std::int8_t* qb = q + b * bytes::kColumnBlockBytes + l * 4;
                std::int32_t sum = 0;
                for (int i = 0; i < kBlock; ++i) {
                    const int v = quantOf<T>(blk, i);
                    qb[std::size_t(i / 4) * 64 + std::size_t(i % 4)] = std::int8_t(v);
                    sum += v;
                }
                sc[b * G + l] = loadHalf(blk + t.scaleAt);
                // The VNNI byte product takes one operand as unsigned. With an activation quant x
                // carried as x + 128, Σ(x + 128)·v exceeds Σx·v by 128·Σv, and this offset cancels
                // the excess: for Σv = 10 it is −1280.
                off[b * G + l] = -128 * sum;
                if constexpr (t.hasMin()) s.minimums[row * blocks + b] = loadHalf(blk + t.minAt);
            }
        }
    }
}

void packColumns(ComputePool& pool, const WeightMatrix& w, QuantizedScratch& s) {
    const std::size_t groups =
        (std::size_t(w.rows) + bytes::kColumnGroup - 1) / bytes::kColumnGroup;
    const std::size_t blocks = std::size_t(w.cols) / kBlock;
    auto grow = [](auto& v, std::size_t n) { v.resize(std::max(v.size(), n)); };
    // Quants, scales and offsets are sized for whole groups, the minimums only for the rows that
    // exist, because no padding row reaches the float product.
    grow(s.quants, groups * blocks * bytes::kColumnBlockBytes);
    grow(s.scales, groups * blocks * bytes::kColumnGroup);
    grow(s.offsets, groups * blocks * bytes::kColumnGroup);
    if (traits(w.type).hasMin()) grow(s.minimums, std::size_t(w.rows) * blocks);
    pool.parallelFor(
        groups,
        [&](std::size_t b, std::size_t e) {
            switch (w.type) {
                case TensorType::Q8_0:
                    return packColumnGroups<TensorType::Q8_0>(w, b, e, s);
                case TensorType::Q4_0:
                    return packColumnGroups<TensorType::Q4_0>(w, b, e, s);
                case TensorType::Q4_1:
                    return packColumnGroups<TensorType::Q4_1>(w, b, e, s);
                case TensorType::Q5_0:
                    return packColumnGroups<TensorType::Q5_0>(w, b, e, s);
                case TensorType::Q5_1:
                    return packColumnGroups<TensorType::Q5_1>(w, b, e, s);
                default:
                    return;
            }
        },
        2);
}

// The reference kernel, on the same layout as the vector ones (the signed form).
void tilePortable(const bytes::Operands& o, int r0, int r1, int p0, int p1) {
    // Works on layout rows [r0, r1) and weight pairs [p0, p1), so calls on disjoint pairs produce
    // disjoint outputs.
    for (int p = p0; p < p1; ++p) {
        const std::int8_t* wp = o.w + std::size_t(p) * o.groups * 2 * kGroupBytes;
        const float* wsp = o.wScale + std::size_t(p) * o.groups * 2 * kGroupBlocks;
        for (int h = 0; h < 2; ++h) {
            const int c = 2 * p + h;
            // An odd number of outputs leaves the last pair half empty; its second row has no
            // place in y.
            if (c >= o.outputs) break;
            for (int r = r0; r < r1; ++r) {
                const std::uint8_t* xr = o.x + std::size_t(r) * o.groups * kGroupBytes;
                const float* xs = o.xScale + std::size_t(r) * o.groups * kGroupBlocks;
                float acc = 0;
                for (std::size_t g = 0; g < o.groups; ++g) {
                    for (int l = 0; l < kGroupBlocks; ++l) {
                        // The block sum is exact: 32 products of at most 127 · 128 stay below
                        // 2^20, far inside 32 bits. Rounding starts with the float accumulation.
                        std::int32_t sum = 0;
                        for (int step = 0; step < 8; ++step)
                            for (int i = 0; i < 4; ++i) {
                                // The offset on the activation side. Weight steps are twice as
                                // wide, hence the second step · 32 below: step 3, lane 2, byte 1
                                // is 105 here and 201 in the even weight row.
                                const std::size_t at = std::size_t(step * 32) + l * 4 + i;
                                sum += int(std::int8_t(xr[g * kGroupBytes + at])) *
                                       int(wp[g * 2 * kGroupBytes + at + step * 32 + h * 32]);
                            }
                        acc += xs[g * kGroupBlocks + l] *
                               wsp[g * 2 * kGroupBlocks + std::size_t(h) * kGroupBlocks + l] *
                               float(sum);
                    }
                }
                // r counts layout rows, planes included, so it is not the row index of y when
                // there is more than one plane.
                bytes::store(o, r, c, acc);
            }
        }
    }
}

// The VNNI kernels read the column layout, the others the row-pair layout.
bool columnLayout(KernelIsa k) {
    // Both quantize and quantizedProduct decide by this test; if they disagreed, a kernel would
    // read bytes stored in the other order.
    return k == KernelIsa::AvxVnni || k == KernelIsa::Avx512Vnni;
}

}  // namespace

bool QuantizedRows::quantize(ComputePool& pool, const float* x, int n, int k, bool withBlockSums,
                             int planeCount, KernelIsa kernelToRun) {
    rows = n;
    cols = k;
    planes = std::clamp(planeCount, 1, bytes::kMaxPlanes);
    // Cleared before the checks, so an early return or a failed pass leaves the object marked
    // unusable even if an earlier call had succeeded.
    usable = false;
    hasBlockSums = withBlockSums;
    // A kernel the CPU cannot run is replaced by Portable. The choice is kept in the object
    // because the byte layout written below depends on it.
    kernel = canRun(kernelToRun) ? kernelToRun : KernelIsa::Portable;
    // Only whole blocks can be quantized, so k = 100 is refused and k = 96 accepted. Zero rows are
    // allowed.
    if (n < 0 || k <= 0 || k % kBlock != 0) return false;
    groups = groupsFor(k);
    const auto un = static_cast<std::size_t>(n);
    const auto layoutRows = un * std::size_t(planes);
    const std::size_t blocks = std::size_t(k) / kBlock;
    const bool columns = columnLayout(kernel);
    // The column layout takes k bytes per plane without padding, and one scale per block whatever
    // the number of planes. The row-pair layout pads to whole groups and has scales for each
    // plane.
    q.resize(std::max(q.size(),
                      columns ? layoutRows * std::size_t(k) : layoutRows * groups * kGroupBytes));
    scale.resize(
        std::max(scale.size(), columns ? un * blocks : layoutRows * groups * kGroupBlocks));
    if (withBlockSums) blockSums.resize(std::max(blockSums.size(), un * blocks));
    // Threads only ever change the flag to false, so relaxed stores suffice; it is read after
    // parallelFor has returned.
    std::atomic<bool> finite{true};
    pool.parallelFor(
        un,
        [&](std::size_t b, std::size_t e) {
            float* sums = withBlockSums ? blockSums.data() : nullptr;
            bool ok;
            if (columns)
                ok = bytes::quantizeColumnsAvx2(x, std::size_t(k), int(b), int(e), planes, q.data(),
                                                scale.data(), sums);
            else if (kernel == KernelIsa::Portable)
                ok = quantizePortable(x, std::size_t(k), int(b), int(e), groups, planes, q.data(),
                                      scale.data(), sums);
            else
                ok = bytes::quantizeAvx2(x, std::size_t(k), int(b), int(e), groups, planes,
                                         q.data(), scale.data(), sums);
            if (!ok) finite.store(false, std::memory_order_relaxed);
        },
        16);
    usable = finite.load();
    return usable;
}

// Says whether quantizedProduct can take w: a quantized type whose rows are made of whole blocks.
bool hasQuantizedProduct(const WeightMatrix& w) {
    return isQuantized(w.type) && w.cols > 0 && w.cols % kBlock == 0;
}

// Expects x to have been quantized successfully with as many columns as w, and with block sums if
// w's type has minimums. The weights are unpacked into scratch on every call, so two calls running
// at once need separate scratches.
void quantizedProduct(ComputePool& pool, const WeightMatrix& w, const float* bias,
                      const QuantizedRows& x, float* y, int ldy, QuantizedScratch& scratch) {
    const KernelIsa kernel = x.kernel;
    if (columnLayout(kernel)) {
        packColumns(pool, w, scratch);
        const bytes::ColumnOperands o{x.q.data(),
                                      x.scale.data(),
                                      scratch.quants.data(),
                                      scratch.scales.data(),
                                      scratch.offsets.data(),
                                      std::size_t(w.cols) / kBlock,
                                      x.planes,
                                      bias,
                                      y,
                                      std::size_t(ldy),
                                      w.rows};
        const std::size_t groups =
            (std::size_t(w.rows) + bytes::kColumnGroup - 1) / bytes::kColumnGroup;
        // Threads divide the groups of outputs and each goes over all the activation rows, so no
        // two of them write the same element of y.
        pool.parallelFor(
            groups,
            [&](std::size_t gb, std::size_t ge) {
                if (kernel == KernelIsa::Avx512Vnni)
                    bytes::columnsAvx512Vnni(o, 0, x.rows, int(gb), int(ge));
                else
                    bytes::columnsAvxVnni(o, 0, x.rows, int(gb), int(ge));
            },
            2);
    } else {
        const std::size_t groups = groupsFor(w.cols);
        pack(pool, w, groups, scratch);
        const bytes::Operands o{x.q.data(),
                                x.scale.data(),
                                scratch.quants.data(),
                                scratch.scales.data(),
                                groups,
                                bias,
                                y,
                                std::size_t(ldy),
                                w.rows,
                                x.planes};
        const std::size_t pairs = (std::size_t(w.rows) + 1) / 2;
        // Counts the layout rows that fit the panel, rounded down to a multiple of 12 but at least
        // 12. With 1024 columns a row takes 4 · 256 bytes, 256 rows fit, and the panel is 252.
        const int panel = std::max(12, int(kPanelBytes / (groups * kGroupBytes)) / 12 * 12);
        pool.parallelFor(
            pairs,
            [&](std::size_t pb, std::size_t pe) {
                const int layoutRows = x.rows * x.planes;
                // Each panel passes over the thread's entire range of weight pairs before the next
                // begins, so its activation bytes are read again while still cached.
                for (int r0 = 0; r0 < layoutRows; r0 += panel) {
                    const int r1 = std::min(layoutRows, r0 + panel);
                    if (kernel == KernelIsa::Avx2)
                        bytes::tileAvx2(o, r0, r1, int(pb), int(pe));
                    else
                        tilePortable(o, r0, r1, int(pb), int(pe));
                }
            },
            4);
    }
    // A weight is scale · quant + minimum, and the kernels covered only the first term. The second
    // is, per block, minimum times the sum of the activations: −0.5 with a block sum of 6 adds −3.
    // The final factor 1.0 adds to y, so this must run after the kernels have stored their
    // results.
    if (traits(w.type).hasMin()) {
        // The inner dimension is the number of blocks, not columns: 32 for 1024 columns, which
        // keeps this product small beside the integer one.
        const int blocks = w.cols / kBlock;
        parallelSgemm(pool, x.rows, w.rows, blocks, 1.0f, x.blockSums.data(), blocks,
                      scratch.minimums.data(), blocks, true, 1.0f, y, ldy);
    }
}

}  // namespace quorvane::nn
