/*
 * Multiplies float activation rows by weight matrices kept in their stored F32, F16, BF16 or int16
 * form, widening the values to float only as they are used. storedProduct splits the weight rows,
 * which are the output columns, into ranges; each range runs through avx2Dispatch, avx2Rows and
 * avx2Pass, which fix the type and the number of activation rows at compile time, or through
 * portableRows. Ranges write disjoint columns of y and share only read-only input. The matrix
 * scale is applied once to each finished dot product, whereas expandStoredRows applies it to each
 * value.
 */
#include "engine/nn/stored_weights.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/nn/cpu_features.h"
#include "engine/nn/half.h"
#include "engine/nn/parallel.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

// Output rows per parallel range, and activation rows that share one pass over the weights.
constexpr std::size_t kRowGrain = 16;
// avx2Rows advances by this many activation rows while its default case handles exactly four, so a
// larger value needs more cases there or rows would be skipped.
constexpr std::size_t kRowsPerPass = 4;

// Reads one value at any address; memcpy avoids a misaligned access through a typed pointer. An
// int16 comes back as the bare integer, so the caller still has to apply the matrix scale.
template <StoredType T>
inline float loadOne(const std::byte* p) {
    if constexpr (T == StoredType::F32) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    } else if constexpr (T == StoredType::F16) {
        return loadHalf(p);
    } else if constexpr (T == StoredType::BF16) {
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        // A BF16 value is the upper half of a float32, so the shift restores it exactly: 0x3F80
        // becomes 0x3F800000, which is 1.0.
        return std::bit_cast<float>(std::uint32_t(h) << 16);
    } else {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return float(v);
    }
}

// Run-time counterpart of loadOne for the portable loops. It branches on the type for each value,
// which the vector kernels avoid by taking the type as a template argument.
float loadValue(StoredType type, const std::byte* p) {
    switch (type) {
        case StoredType::F32:
            return loadOne<StoredType::F32>(p);
        case StoredType::F16:
            return loadOne<StoredType::F16>(p);
        case StoredType::BF16:
            return loadOne<StoredType::BF16>(p);
        case StoredType::I16:
            return loadOne<StoredType::I16>(p);
    }
    return 0;
}

// The bias is added after scaling, so it is in output units: sum 200, scale 0.01 and bias -3 give
// -1, or 0 with relu. A NaN passes through relu, because std::max returns its first argument when
// the comparison is false.
inline float finish(float sum, float scale, const float* bias, std::size_t j, bool relu) {
    const float v = sum * scale + (bias ? bias[j] : 0.0f);
    return relu ? std::max(v, 0.0f) : v;
}

// begin and end count weight rows, and each one fills column j of y for all m activation rows. The
// sum runs in column order in a single float, so its rounding can differ from the vector kernels,
// which add in several lanes.
void portableRows(const StoredMatrix& w, const float* x, std::size_t m, const float* bias,
                  bool relu, float* y, std::size_t begin, std::size_t end) {
    const std::size_t item = storedItemBytes(w.type);
    for (std::size_t j = begin; j < end; ++j) {
        const std::byte* row = w.row(j);
        for (std::size_t i = 0; i < m; ++i) {
            const float* xr = x + i * w.cols;
            float sum = 0;
            for (std::size_t c = 0; c < w.cols; ++c)
                sum += xr[c] * loadValue(w.type, row + c * item);
            y[i * w.rows + j] = finish(sum, w.scale, bias, j, relu);
        }
    }
}

#ifdef QUORVANE_X86

// Values c..c+7 of a stored row, as floats (int16 without its scale).
template <StoredType T>
QUORVANE_AVX2 inline __m256 load8(const std::byte* row, std::size_t c) {
    // The caller must keep c + 8 <= cols, since eight whole values are read: 32 bytes for F32, 16
    // for the other types.
    if constexpr (T == StoredType::F32) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(row + 4 * c));
    } else {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * c));
        if constexpr (T == StoredType::F16) return _mm256_cvtph_ps(h);
        if constexpr (T == StoredType::BF16)
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
        // Sign extension keeps negative weights negative, and any int16 fits a float's 24-bit
        // significand, so the conversion is exact.
        return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(h));
    }
}

// Activation rows [0, R) against one weight row; two accumulator chains per activation row.
template <StoredType T, int R>
QUORVANE_AVX2 void avx2Dots(const std::byte* row, const float* x, std::size_t cols, float* out) {
    // Chains a and b do not depend on each other, so a multiply-add need not wait for the one
    // issued just before it. With R = 4 the eight accumulators and two weight vectors still fit
    // the sixteen AVX2 registers.
    __m256 a[R], b[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) a[r] = b[r] = _mm256_setzero_ps();
    std::size_t c = 0;
    for (; c + 16 <= cols; c += 16) {
        const __m256 w0 = load8<T>(row, c), w1 = load8<T>(row, c + 8);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const float* xr = x + std::size_t(r) * cols + c;
            a[r] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(xr), a[r]);
            b[r] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(xr + 8), b[r]);
        }
    }
    // Runs at most once, as fewer than 16 columns remain. With 28 columns the loop above takes 16,
    // this one 8 and the scalar tail the last 4.
    for (; c + 8 <= cols; c += 8) {
        const __m256 w0 = load8<T>(row, c);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            a[r] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + std::size_t(r) * cols + c), a[r]);
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        float sum = simd::hsum(_mm256_add_ps(a[r], b[r]));
        // The tail goes value by value because another vector load would read past the end of the
        // row, which for the last row may be the end of the data.
        for (std::size_t t = c; t < cols; ++t)
            sum += x[std::size_t(r) * cols + t] * loadOne<T>(row + t * storedItemBytes(T));
        out[r] = sum;
    }
}

// Activation rows [0, R) against two consecutive weight rows: each activation load serves both.
template <StoredType T, int R>
QUORVANE_AVX2 void avx2Dots2(const std::byte* row, const float* x, std::size_t cols, float* out0,
                             float* out1) {
    // Rows are packed without padding, so the next weight row starts right after this one. The
    // caller must make sure that it exists.
    const std::byte* next = row + cols * storedItemBytes(T);
    // Here a belongs to the first weight row and b to the second, unlike in avx2Dots, where both
    // accumulate parts of the same row.
    __m256 a[R], b[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) a[r] = b[r] = _mm256_setzero_ps();
    std::size_t c = 0;
    for (; c + 8 <= cols; c += 8) {
        const __m256 w0 = load8<T>(row, c), w1 = load8<T>(next, c);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256 xv = _mm256_loadu_ps(x + std::size_t(r) * cols + c);
            a[r] = _mm256_fmadd_ps(w0, xv, a[r]);
            b[r] = _mm256_fmadd_ps(w1, xv, b[r]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        float s0 = simd::hsum(a[r]), s1 = simd::hsum(b[r]);
        for (std::size_t t = c; t < cols; ++t) {
            const float xv = x[std::size_t(r) * cols + t];
            s0 += xv * loadOne<T>(row + t * storedItemBytes(T));
            s1 += xv * loadOne<T>(next + t * storedItemBytes(T));
        }
        out0[r] = s0;
        out1[r] = s1;
    }
}

// Fills output columns [begin, end) for R activation rows. Outputs of one activation row lie
// w.rows apart from those of the next, so y must already point at the first row of this group.
template <StoredType T, int R>
QUORVANE_AVX2 void avx2Pass(const StoredMatrix& w, const float* x, const float* bias, bool relu,
                            float* y, std::size_t begin, std::size_t end) {
    const std::size_t rowBytes = w.cols * storedItemBytes(T);
    float dots[R], dots2[R];
    std::size_t j = begin;
    // Several activation rows are bound by loads rather than by the weight stream: weight rows
    // in pairs halve the activation loads.
    if constexpr (R >= 2) {
        // A range of five rows is done as 0-1, 2-3 and then row 4 in the single-row loop below.
        // With R = 1 this loop is compiled out and the single-row loop does everything.
        for (; j + 2 <= end; j += 2) {
            const std::byte* row = w.row(j);
            // Asks for rows j + 4 and j + 5, one 64-byte step at a time. The bound is the matrix
            // and not end, so a range may also prefetch rows that belong to the next one; that
            // affects only the cache.
            if (j + 6 < w.rows)
                for (std::size_t o = 0; o < 2 * rowBytes; o += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(row + 4 * rowBytes + o),
                                 _MM_HINT_T0);
            avx2Dots2<T, R>(row, x, w.cols, dots, dots2);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                y[std::size_t(r) * w.rows + j] = finish(dots[r], w.scale, bias, j, relu);
                y[std::size_t(r) * w.rows + j + 1] = finish(dots2[r], w.scale, bias, j + 1, relu);
            }
        }
    }
    for (; j < end; ++j) {
        const std::byte* row = w.row(j);
        // The hardware prefetcher does not cross page boundaries; ask for the rows ahead.
        if (j + 4 < w.rows)
            for (std::size_t o = 0; o < rowBytes; o += 64)
                _mm_prefetch(reinterpret_cast<const char*>(row + 4 * rowBytes + o), _MM_HINT_T0);
        avx2Dots<T, R>(row, x, w.cols, dots);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            y[std::size_t(r) * w.rows + j] = finish(dots[r], w.scale, bias, j, relu);
    }
}

// Each group of activation rows makes its own pass over the weight range: m = 6 gives a pass of
// four rows and one of two. The switch turns the group size into a template argument so that the
// loops over R can be unrolled.
template <StoredType T>
QUORVANE_AVX2 void avx2Rows(const StoredMatrix& w, const float* x, std::size_t m, const float* bias,
                            bool relu, float* y, std::size_t begin, std::size_t end) {
    for (std::size_t i = 0; i < m; i += kRowsPerPass) {
        const float* xi = x + i * w.cols;
        float* yi = y + i * w.rows;
        switch (std::min(kRowsPerPass, m - i)) {
            case 1:
                avx2Pass<T, 1>(w, xi, bias, relu, yi, begin, end);
                break;
            case 2:
                avx2Pass<T, 2>(w, xi, bias, relu, yi, begin, end);
                break;
            case 3:
                avx2Pass<T, 3>(w, xi, bias, relu, yi, begin, end);
                break;
            default:
                avx2Pass<T, 4>(w, xi, bias, relu, yi, begin, end);
                break;
        }
    }
}

// The type is resolved once per range, which keeps the branch out of the inner loops.
QUORVANE_AVX2 void avx2Dispatch(const StoredMatrix& w, const float* x, std::size_t m,
                                const float* bias, bool relu, float* y, std::size_t begin,
                                std::size_t end) {
    switch (w.type) {
        case StoredType::F32:
            return avx2Rows<StoredType::F32>(w, x, m, bias, relu, y, begin, end);
        case StoredType::F16:
            return avx2Rows<StoredType::F16>(w, x, m, bias, relu, y, begin, end);
        case StoredType::BF16:
            return avx2Rows<StoredType::BF16>(w, x, m, bias, relu, y, begin, end);
        case StoredType::I16:
            return avx2Rows<StoredType::I16>(w, x, m, bias, relu, y, begin, end);
    }
}

// Multiplies each value by scale, eight at a time and then singly, so exactly cols floats are
// written and out needs no padding or alignment.
template <StoredType T>
QUORVANE_AVX2 void avx2Expand(const std::byte* row, std::size_t cols, float scale, float* out) {
    const __m256 s = _mm256_set1_ps(scale);
    std::size_t c = 0;
    for (; c + 8 <= cols; c += 8) _mm256_storeu_ps(out + c, _mm256_mul_ps(load8<T>(row, c), s));
    for (; c < cols; ++c) out[c] = loadOne<T>(row + c * storedItemBytes(T)) * scale;
}

#endif

}  // namespace

// The product m · rows · cols is the number of multiply-adds, passed as the measure of the work,
// while the split itself is over weight rows.
void storedProductPortable(const StoredMatrix& w, const float* x, std::size_t m, const float* bias,
                           bool relu, float* y, ComputePool* pool) {
    parallelForIfWorth(
        pool, w.rows, m * w.rows * w.cols,
        [&](std::size_t b, std::size_t e) { portableRows(w, x, m, bias, relu, y, b, e); },
        kRowGrain);
}

void storedProduct(const StoredMatrix& w, const float* x, std::size_t m, const float* bias,
                   bool relu, float* y, ComputePool* pool) {
    // Nothing is written when there is no output element. Zero columns are not caught here,
    // because y must then still receive the bias, with relu if asked.
    if (m == 0 || w.rows == 0) return;
#ifdef QUORVANE_X86
    // The kernels contain AVX2, FMA and F16C instructions, which fault on a CPU without them, so
    // this test has to come before any call into them.
    if (hasAvx2Fma()) {
        parallelForIfWorth(
            pool, w.rows, m * w.rows * w.cols,
            [&](std::size_t b, std::size_t e) { avx2Dispatch(w, x, m, bias, relu, y, b, e); },
            kRowGrain);
        return;
    }
#endif
    storedProductPortable(w, x, m, bias, relu, y, pool);
}

void expandStoredRows(const StoredMatrix& w, std::size_t first, std::size_t n, float* out) {
    for (std::size_t r = 0; r < n; ++r) {
        const std::byte* row = w.row(first + r);
        float* dst = out + r * w.cols;
#ifdef QUORVANE_X86
        if (hasAvx2Fma()) {
            switch (w.type) {
                case StoredType::F32:
                    avx2Expand<StoredType::F32>(row, w.cols, w.scale, dst);
                    break;
                case StoredType::F16:
                    avx2Expand<StoredType::F16>(row, w.cols, w.scale, dst);
                    break;
                case StoredType::BF16:
                    avx2Expand<StoredType::BF16>(row, w.cols, w.scale, dst);
                    break;
                case StoredType::I16:
                    avx2Expand<StoredType::I16>(row, w.cols, w.scale, dst);
                    break;
            }
            // The row is complete, so the portable loop below must not expand it again.
            continue;
        }
#endif
        const std::size_t item = storedItemBytes(w.type);
        for (std::size_t c = 0; c < w.cols; ++c)
            dst[c] = loadValue(w.type, row + c * item) * w.scale;
    }
}

}  // namespace quorvane::nn
