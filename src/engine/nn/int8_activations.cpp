/*
 * Quantises activation rows to integers and multiplies them by int8 weight rows, turning each
 * integer sum into a float output. quantizeRows() gives every activation row its own scale; its
 * int16 codes go straight to the int16 kernels, or through offsetActivations() to the byte
 * kernels. The products split the weight rows over the pool with forRows(), so each task writes
 * its own columns of y and only reads the inputs. The int16 route picks AVX2 or portable code by
 * itself, while the byte route runs the kernel the caller names and throws if it cannot.
 */
#include "engine/nn/int8_activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/nn/compute_pool.h"
#include "engine/nn/cpu_features.h"
#include "engine/nn/int8_gemm.h"
#include "engine/nn/parallel.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

// n counts weight rows, not activation rows, so even a single activation row can be shared between
// tasks. work is the number of multiply-adds, m · n · k.
template <class Rows>
void forRows(std::size_t n, std::size_t work, ComputePool* pool, Rows&& rows) {
    parallelForIfWorth(pool, n, work, rows, kInt8RowGrain, kInt8ParallelWork);
}

// From this many activation rows on, the kernel takes weight rows in pairs.
constexpr std::size_t kPairedRowsFrom = 16;

// Undoes both quantisations and then adds the bias; a null bias counts as zero. A sum of 12700
// with scales 0.01 and 0.02 and a bias of 0.5 gives 2.54 + 0.5 = 3.04. The clamp comes after the
// bias, so a negative sum can still give a positive output.
inline float output(std::int32_t sum, float xScale, float rowScale, const float* bias,
                    std::size_t j, bool relu = false) {
    const float v = float(sum) * xScale * rowScale + (bias ? bias[j] : 0.0f);
    return relu ? std::max(v, 0.0f) : v;
}

// The scalar form of the product, and the layout the other kernels share: q is m × k, w is n × k
// and y is m × n. begin and end select weight rows, which are columns of y. With codes and weights
// of at most 127 and 128 in magnitude a product stays within 16256, so the int32 sum has room for
// about 132,000 columns.
void portableRows(const std::int16_t* q, const float* xScale, std::size_t m, std::size_t k,
                  const std::int8_t* w, const float* rowScale, const float* bias, std::size_t n,
                  float* y, std::size_t begin, std::size_t end, bool relu = false) {
    for (std::size_t j = begin; j < end; ++j) {
        const std::int8_t* wr = w + j * k;
        for (std::size_t i = 0; i < m; ++i) {
            const std::int16_t* qr = q + i * k;
            std::int32_t sum = 0;
            for (std::size_t c = 0; c < k; ++c) sum += std::int32_t(qr[c]) * std::int32_t(wr[c]);
            y[i * n + j] = output(sum, xScale[i], rowScale[j], bias, j, relu);
        }
    }
}

#ifdef QUORVANE_X86

// R activation rows against J weight rows: each weight load (widened to int16 once) serves R
// rows, each activation load J weight rows. sums is [R][J].
template <int R, int J>
QUORVANE_AVX2 void avx2Block(const std::int16_t* q, std::size_t k, const std::int8_t* w,
                             std::int32_t* sums) {
    // The largest block, R = 4 and J = 2, keeps eight accumulators, two weight vectors and one
    // activation vector live, which fits the 16 YMM registers.
    __m256i acc[R][J];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) acc[r][j] = _mm256_setzero_si256();
    std::size_t c = 0;
    // Sixteen int8 weights widen to exactly one vector of int16, hence the step of 16.
    for (; c + 16 <= k; c += 16) {
        __m256i wv[J];
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j)
            wv[j] = _mm256_cvtepi8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + std::size_t(j) * k + c)));
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256i xv =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + std::size_t(r) * k + c));
#pragma GCC unroll 4
            // madd multiplies int16 pairs and adds neighbours into int32 lanes: activations (100,
            // -50) and weights (3, 2) put 300 - 100 = 200 into one lane. The int32 lanes leave
            // room to accumulate over many columns.
            for (int j = 0; j < J; ++j)
                acc[r][j] = _mm256_add_epi32(acc[r][j], _mm256_madd_epi16(xv, wv[j]));
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) {
            std::int32_t sum = simd::hsum(acc[r][j]);
            const std::int16_t* qr = q + std::size_t(r) * k;
            const std::int8_t* wr = w + std::size_t(j) * k;
            // The columns after the last full vector are added one by one: with k = 40 the vectors
            // cover 32 and this loop the other 8.
            for (std::size_t t = c; t < k; ++t) sum += std::int32_t(qr[t]) * std::int32_t(wr[t]);
            sums[r * J + j] = sum;
        }
}

// Weight rows [j, j + J) against all activation rows, in blocks of up to four.
template <int J>
QUORVANE_AVX2 void avx2Columns(const std::int16_t* q, const float* xScale, std::size_t m,
                               std::size_t k, const std::int8_t* w, const float* rowScale,
                               const float* bias, std::size_t n, float* y, std::size_t j,
                               bool relu) {
    // Holds one block's results, row by row with J entries each, the order in which avx2Block()
    // writes them and store() reads them.
    std::int32_t sums[4 * J];
    const std::int8_t* wj = w + j * k;
    std::size_t i = 0;
    // store() captures i by reference and takes it as the block's first row, so it has to run
    // before i moves on.
    auto store = [&](std::size_t rows) {
        for (std::size_t r = 0; r < rows; ++r)
            for (int c = 0; c < J; ++c)
                y[(i + r) * n + j + std::size_t(c)] =
                    output(sums[r * J + std::size_t(c)], xScale[i + r],
                           rowScale[j + std::size_t(c)], bias, j + std::size_t(c), relu);
    };
    for (; i + 4 <= m; i += 4) {
        avx2Block<4, J>(q + i * k, k, wj, sums);
        store(4);
    }
    // The block height is a template argument, so the one to three rows left over need a case
    // each. Seven activation rows run as a block of four and a block of three.
    switch (m - i) {
        case 3:
            avx2Block<3, J>(q + i * k, k, wj, sums);
            break;
        case 2:
            avx2Block<2, J>(q + i * k, k, wj, sums);
            break;
        case 1:
            avx2Block<1, J>(q + i * k, k, wj, sums);
            break;
        default:
            return;
    }
    store(m - i);
}

QUORVANE_AVX2 void avx2Rows(const std::int16_t* q, const float* xScale, std::size_t m,
                            std::size_t k, const std::int8_t* w, const float* rowScale,
                            const float* bias, std::size_t n, float* y, std::size_t begin,
                            std::size_t end, bool relu) {
    // Few activation rows (decoder steps) are bound by streaming the weights from memory: one
    // weight row at a time keeps that stream strictly sequential, which measured up to 1.4x
    // faster than interleaving two or four rows. Larger batches reuse each weight row for many
    // activation rows and gain from pairs sharing the activation loads.
    std::size_t j = begin;
    // An odd count leaves its last weight row to the single loop below: rows 0 to 4 run as the
    // pairs 0-1 and 2-3, then row 4 alone.
    if (m >= kPairedRowsFrom)
        for (; j + 2 <= end; j += 2)
            avx2Columns<2>(q, xScale, m, k, w, rowScale, bias, n, y, j, relu);
    for (; j < end; ++j) avx2Columns<1>(q, xScale, m, k, w, rowScale, bias, n, y, j, relu);
}

QUORVANE_AVX2 bool avx2Quantize(const float* x, std::size_t k, std::int16_t* q, float* scale,
                                float limit) {
    // Finds the largest magnitude of the row lane by lane, and needs the whole row before the
    // first code can be computed.
    __m256 top = _mm256_setzero_ps();
    __m256 bad = _mm256_setzero_ps();  // lanes that met a NaN or an infinity
    std::size_t c = 0;
    for (; c + 8 <= k; c += 8) {
        const __m256 v = _mm256_loadu_ps(x + c);
        // _mm256_max_ps returns its second operand when either one is NaN, so a NaN that reached
        // top would be replaced at the next step. The separate mask keeps the evidence to the end
        // of the row.
        bad = _mm256_or_ps(bad, simd::nonFinite(v));
        // Clearing the sign bit gives the absolute value.
        top = _mm256_max_ps(top, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v));
    }
    // Leaves before scale and q are written, so a rejected row keeps its old contents in both.
    if (_mm256_movemask_ps(bad) != 0) return false;
    float largest = simd::hmax(top);
    for (std::size_t r = c; r < k; ++r) {
        if (!std::isfinite(x[r])) return false;
        largest = std::max(largest, std::fabs(x[r]));
    }
    *scale = largest / limit;
    // A row of zeros gets scale 0 and codes 0, without a division by zero. Otherwise, with a limit
    // of 127 and a largest magnitude of 2.54, the scale is 0.02 and the inverse 50: 1.0 becomes
    // code 50, and 50 · 0.02 gives 1.0 back.
    const float inverse = largest > 0 ? limit / largest : 0.0f;
    const __m256 inv = _mm256_set1_ps(inverse);
    // The scan above went in steps of 8 and this loop goes in steps of 16, so c starts again. With
    // k = 24 the scan is all vector code, but the last 8 codes come from the scalar loop.
    c = 0;
    for (; c + 16 <= k; c += 16) {
        const __m256i a = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + c), inv));
        const __m256i b = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + c + 8), inv));
        // packs works per 128-bit lane; the permute restores the element order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + c), packed);
    }
    // nearbyint follows the current rounding mode, as the vector conversion does, so an element is
    // rounded alike in either loop.
    for (; c < k; ++c) q[c] = std::int16_t(std::nearbyint(x[c] * inverse));
    return true;
}

// The byte kernels. One body for both encodings of the 256-bit vpdpbusd: the VEX form of
// AVX-VNNI and the EVEX form of AVX-512 VNNI (with VL).
#define QUORVANE_OFFSET_KERNEL(NAME, TARGET, DOT)                                                 \
    template <int R>                                                                              \
    TARGET void NAME##Block(const std::uint8_t* u, std::size_t k, const std::int8_t* w,           \
                            std::int32_t* sums) {                                                 \
        __m256i acc[R];                                                                           \
        _Pragma("GCC unroll 4") for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_si256();      \
        __m256i weightSum = _mm256_setzero_si256();                                               \
        const __m256i ones = _mm256_set1_epi8(1);                                                 \
        std::size_t c = 0;                                                                        \
        for (; c + 32 <= k; c += 32) {                                                            \
            const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + c));       \
            weightSum = DOT(weightSum, ones, wv);                                                 \
            _Pragma("GCC unroll 4") for (int r = 0; r < R; ++r) acc[r] = DOT(                     \
                acc[r],                                                                           \
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + std::size_t(r) * k + c)), \
                wv);                                                                              \
        }                                                                                         \
        const std::int32_t offset = 128 * simd::hsum(weightSum);                                  \
        _Pragma("GCC unroll 4") for (int r = 0; r < R; ++r) {                                     \
            std::int32_t sum = simd::hsum(acc[r]) - offset;                                       \
            const std::uint8_t* ur = u + std::size_t(r) * k;                                      \
            for (std::size_t t = c; t < k; ++t)                                                   \
                sum += (std::int32_t(ur[t]) - 128) * std::int32_t(w[t]);                          \
            sums[r] = sum;                                                                        \
        }                                                                                         \
    }                                                                                             \
                                                                                                  \
    TARGET void NAME##Rows(const std::uint8_t* u, const float* xScale, std::size_t m,             \
                           std::size_t k, const std::int8_t* w, const float* rowScale,            \
                           const float* bias, std::size_t n, float* y, std::size_t begin,         \
                           std::size_t end, bool relu) {                                          \
        std::int32_t sums[4];                                                                     \
        for (std::size_t j = begin; j < end; ++j) {                                               \
            const std::int8_t* wj = w + j * k;                                                    \
            std::size_t i = 0;                                                                    \
            const auto store = [&](std::size_t rows) {                                            \
                for (std::size_t r = 0; r < rows; ++r)                                            \
                    y[(i + r) * n + j] =                                                          \
                        output(sums[r], xScale[i + r], rowScale[j], bias, j, relu);               \
            };                                                                                    \
            for (; i + 4 <= m; i += 4) {                                                          \
                NAME##Block<4>(u + i * k, k, wj, sums);                                           \
                store(4);                                                                         \
            }                                                                                     \
            switch (m - i) {                                                                      \
                case 3:                                                                           \
                    NAME##Block<3>(u + i * k, k, wj, sums);                                       \
                    break;                                                                        \
                case 2:                                                                           \
                    NAME##Block<2>(u + i * k, k, wj, sums);                                       \
                    break;                                                                        \
                case 1:                                                                           \
                    NAME##Block<1>(u + i * k, k, wj, sums);                                       \
                    break;                                                                        \
                default:                                                                          \
                    continue;                                                                     \
            }                                                                                     \
            store(m - i);                                                                         \
        }                                                                                         \
    }

// The instruction set is named on the functions alone, so the rest of the file does not depend on
// it. These functions may run only after canRun() has accepted the matching kernel.
#define QUORVANE_AVXVNNI_TARGET __attribute__((target("avx2,fma,f16c,avxvnni")))
// vpdpbusd multiplies unsigned by signed bytes, so the activations arrive as q + 128 and each sum
// is too large by 128 times the sum of its weights. The block gathers that weight sum in the same
// loop, as a dot product with ones, and subtracts it: q = -3 and w = 5 give 125 · 5 - 128 · 5 =
// -15. The scalar tail removes 128 from each activation itself, so the correction covers the
// vector columns only.
QUORVANE_OFFSET_KERNEL(avxVnni, QUORVANE_AVXVNNI_TARGET, _mm256_dpbusd_avx_epi32)
QUORVANE_OFFSET_KERNEL(avx512Vnni, QUORVANE_AVX512VNNI, _mm256_dpbusd_epi32)

#endif

bool portableQuantize(const float* x, std::size_t k, std::int16_t* q, float* scale, float limit) {
    // The same two passes as avx2Quantize(), in scalar code. The finite check comes before the
    // maximum, since std::max can silently drop a NaN.
    float largest = 0;
    for (std::size_t c = 0; c < k; ++c) {
        if (!std::isfinite(x[c])) return false;
        largest = std::max(largest, std::fabs(x[c]));
    }
    *scale = largest / limit;
    const float inverse = largest > 0 ? limit / largest : 0.0f;
    // In the default rounding mode ties go to the even code: 2.5 becomes 2 and 3.5 becomes 4.
    for (std::size_t c = 0; c < k; ++c) q[c] = std::int16_t(std::nearbyint(x[c] * inverse));
    return true;
}

}  // namespace

// Scales each row by its own largest magnitude, so one row with big values does not cost the
// others precision. largest must be positive and fit an int16. When a row holds a NaN or an
// infinity the result is false and the rows before it are already written, so the caller has to
// discard q and scale as a whole.
bool quantizeRows(const float* x, std::size_t m, std::size_t k, std::int16_t* q, float* scale,
                  int largest) {
    const auto limit = static_cast<float>(largest);
    for (std::size_t i = 0; i < m; ++i) {
#ifdef QUORVANE_X86
        // Both quantisers take one row and report failure in the same way, so the choice can sit
        // inside the loop.
        if (hasAvx2Fma()) {
            if (!avx2Quantize(x + i * k, k, q + i * k, scale + i, limit)) return false;
            continue;
        }
#endif
        if (!portableQuantize(x + i * k, k, q + i * k, scale + i, limit)) return false;
    }
    return true;
}

// A limit of 127 keeps the codes within [-127, 127], the range offsetActivations() can shift into
// a byte.
bool quantizeRowsInt8(const float* x, std::size_t m, std::size_t k, std::int16_t* q, float* scale) {
    return quantizeRows(x, m, k, q, scale, 127);
}

// Runs the scalar kernel even where AVX2 is present, which gives a result to compare the vector
// kernels with. It applies no relu.
void int8GemmInt8ActivationsPortable(const std::int16_t* q, const float* xScale, std::size_t m,
                                     std::size_t k, const std::int8_t* w, const float* rowScale,
                                     const float* bias, std::size_t n, float* y,
                                     ComputePool* pool) {
    forRows(n, m * n * k, pool, [&](std::size_t b, std::size_t e) {
        portableRows(q, xScale, m, k, w, rowScale, bias, n, y, b, e);
    });
}

void int8GemmInt8Activations(const std::int16_t* q, const float* xScale, std::size_t m,
                             std::size_t k, const std::int8_t* w, const float* rowScale,
                             const float* bias, std::size_t n, float* y, ComputePool* pool,
                             bool relu) {
    // relu is applied as each output is stored, not in a second pass over the outputs.
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) {
        // Each task gets a range [b, e) of weight rows, and avx2Rows() forms its pairs inside that
        // range, so an odd range ends with a single row.
        forRows(n, m * n * k, pool, [&](std::size_t b, std::size_t e) {
            avx2Rows(q, xScale, m, k, w, rowScale, bias, n, y, b, e, relu);
        });
        return;
    }
#endif
    // Reached without AVX2. The integer sums are the same as those of the vector route; only their
    // conversion to float can round differently.
    forRows(n, m * n * k, pool, [&](std::size_t b, std::size_t e) {
        portableRows(q, xScale, m, k, w, rowScale, bias, n, y, b, e, relu);
    });
}

// Portable and Avx2 have no byte kernel and give false on any CPU. A caller should ask this before
// it prepares bytes for int8GemmOffsetActivations().
bool hasOffsetActivationKernel(KernelIsa kernel) {
    return (kernel == KernelIsa::AvxVnni || kernel == KernelIsa::Avx512Vnni) && canRun(kernel);
}

// Moves signed codes into the unsigned range the byte kernels read: -127 becomes 1, 0 becomes 128
// and 127 becomes 255. A code outside [-128, 127] would wrap in the cast and give a wrong product,
// so wider codes must stay on the int16 route. count is the number of elements, not of rows.
void offsetActivations(const std::int16_t* q, std::size_t count, std::uint8_t* u) {
    for (std::size_t i = 0; i < count; ++i) u[i] = static_cast<std::uint8_t>(q[i] + 128);
}

void int8GemmOffsetActivations(const std::uint8_t* u, const float* xScale, std::size_t m,
                               std::size_t k, const std::int8_t* w, const float* rowScale,
                               const float* bias, std::size_t n, float* y, ComputePool* pool,
                               bool relu, KernelIsa kernel) {
#ifdef QUORVANE_X86
    // A shifted activation reaches 255, so one column can add 255 · 128 = 32640 to a sum, about
    // twice as much as a signed code. The limit on k bounds that growth in the int32 lanes.
    if (hasOffsetActivationKernel(kernel) && k <= kOffsetActivationMaxInner) {
        forRows(n, m * n * k, pool, [&](std::size_t b, std::size_t e) {
            // Both kernels come from one body and differ in the encoding of the dot product, so
            // they take the same arguments and layout.
            if (kernel == KernelIsa::AvxVnni)
                avxVnniRows(u, xScale, m, k, w, rowScale, bias, n, y, b, e, relu);
            else
                avx512VnniRows(u, xScale, m, k, w, rowScale, bias, n, y, b, e, relu);
        });
        return;
    }
#else
    (void)u, (void)xScale, (void)m, (void)w, (void)rowScale, (void)bias, (void)n, (void)y;
    (void)pool, (void)relu;
#endif
    // There is no fallback to the int16 kernels, because u holds shifted bytes they cannot read.
    // The caller has to check the kernel and keep k within kOffsetActivationMaxInner; a build
    // without QUORVANE_X86 always ends here.
    throw std::logic_error("int8GemmOffsetActivations: no byte kernel for this CPU or width");
}

}  // namespace quorvane::nn
