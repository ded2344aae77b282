/*
 * Turns rows of scores into log-probabilities and computes multi-head attention for one query over
 * a set of keys. Each operation has a portable loop and, on x86, an AVX2/FMA version;
 * logSoftmaxInPlace and attendRow choose between them at run time through
 * nn::int8KernelUsesAvx2(). All versions subtract the row maximum before exponentiating, which
 * keeps finite scores from overflowing and meets the input range of expNonPositive. The vector
 * versions hand rows they cannot take to the portable loops, so the two must keep the same buffer
 * layout and results. Nothing is shared between calls except the caller's buffers.
 */
#include "engine/mt/vector_math.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVANE_X86 1
#endif

#include "engine/nn/int8_gemm.h"

namespace quorvane::mt {

namespace {

#ifdef QUORVANE_X86

// exp(x) for x <= 0 (the softmax only feeds row - max): range reduction by ln 2 in two parts
// and Cephes' degree-6 polynomial; below -87 the result is flushed to zero.
__attribute__((target("avx2,fma"))) inline __m256 expNonPositive(__m256 x) {
    // The clamp keeps the exponent built below valid: at -87, n rounds to -126, and -126 + 127 = 1
    // is the smallest normal exponent. The mask remembers which lanes were clamped so that they
    // can be zeroed at the end.
    const __m256 low = _mm256_set1_ps(-87.0f);
    const __m256 tooSmall = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    x = _mm256_max_ps(x, low);
    // Writes x as n * ln 2 + r with n the nearest integer, which keeps r within about 0.35 of
    // zero, where the polynomial is accurate. For x = -1, n is -1 and r about -0.307; exp(r) is
    // about 0.736, and halving it gives 0.368.
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // The first constant is a short approximation of ln 2 and the second corrects it, so r loses
    // less precision than with one rounded constant.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Builds 2^n directly by placing n + 127 in the exponent field of a float: n = -1 gives 126 <<
    // 23, which is 0.5.
    const __m256i bits =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(tooSmall, _mm256_mul_ps(p, _mm256_castsi256_ps(bits)));
}

__attribute__((target("avx2,fma"))) inline float hmax(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    return _mm_cvtss_f32(m);
}

// Lanes are widened before they are added, so block sums join the running total in double.
__attribute__((target("avx2,fma"))) inline double hsumDouble(__m256 v) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    double s = 0;
    for (float f : lanes) s += f;
    return s;
}

// False (row untouched) when the row holds a non-finite value.
__attribute__((target("avx2,fma"))) bool avx2LogSoftmax(float* row, std::size_t n) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 infinity = _mm256_set1_ps(INFINITY);
    __m256 best = _mm256_set1_ps(-INFINITY);
    __m256 bad = _mm256_setzero_ps();
    std::size_t v = 0;
    for (; v + 8 <= n; v += 8) {
        const __m256 x = _mm256_loadu_ps(row + v);
        // With the sign bit cleared, one comparison catches both infinities, and the unordered
        // predicate is also true for NaN.
        bad = _mm256_or_ps(bad, _mm256_cmp_ps(_mm256_and_ps(x, absMask), infinity, _CMP_NLT_UQ));
        best = _mm256_max_ps(best, x);
    }
    // Nothing has been written yet at this point or in the tail check below, so the caller can
    // rerun the row from its original values.
    if (_mm256_movemask_ps(bad) != 0) return false;
    float top = hmax(best);
    for (std::size_t t = v; t < n; ++t) {
        if (!std::isfinite(row[t])) return false;
        top = std::max(top, row[t]);
    }
    // Float sums over blocks of 512 values, added in double.
    const __m256 shift = _mm256_set1_ps(top);
    double sum = 0;
    v = 0;
    while (v + 8 <= n) {
        __m256 block = _mm256_setzero_ps();
        // A block ends after 512 values or at the last multiple of 8. For n = 1003 the blocks
        // cover 0 to 511 and 512 to 999, and the scalar loop adds the last 3. Short blocks limit
        // the rounding error a float lane can gather.
        const std::size_t blockEnd = std::min(n - n % 8, v + 512);
        for (; v < blockEnd; v += 8)
            block = _mm256_add_ps(block,
                                  expNonPositive(_mm256_sub_ps(_mm256_loadu_ps(row + v), shift)));
        sum += hsumDouble(block);
    }
    for (std::size_t t = v; t < n; ++t) sum += std::exp(row[t] - top);
    // Adding top back undoes the shift. The largest entry contributes exp(0) = 1, so sum is at
    // least 1 and its log is not negative. For the row {1, 3}, sum is about 1.135 and logSum
    // 3.127, giving -2.127 and -0.127.
    const float logSum = top + static_cast<float>(std::log(sum));
    const __m256 subtract = _mm256_set1_ps(logSum);
    v = 0;
    for (; v + 8 <= n; v += 8)
        _mm256_storeu_ps(row + v, _mm256_sub_ps(_mm256_loadu_ps(row + v), subtract));
    for (; v < n; ++v) row[v] -= logSum;
    return true;
}

__attribute__((target("avx2,fma"))) inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Needs dh to be a multiple of 8, since it loads and stores whole vectors. Key j of head h starts
// at k + j * stride + h * dh, and values follow the same layout; scores is [heads][keys].
__attribute__((target("avx2,fma"))) void avx2AttendRow(const float* q, const float* k,
                                                       const float* v, std::size_t stride,
                                                       std::size_t keys, std::size_t heads,
                                                       std::size_t dh, float scale, float* scores,
                                                       float* out) {
    for (std::size_t h = 0; h < heads; ++h) {
        const float* qh = q + h * dh;
        float* s = scores + h * keys;
        float best = -INFINITY;
        for (std::size_t j = 0; j < keys; ++j) {
            const float* kj = k + j * stride + h * dh;
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
            std::size_t c = 0;
            for (; c + 16 <= dh; c += 16) {
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(qh + c), _mm256_loadu_ps(kj + c), a0);
                a1 = _mm256_fmadd_ps(_mm256_loadu_ps(qh + c + 8), _mm256_loadu_ps(kj + c + 8), a1);
            }
            // Takes the 8 values left when dh is not a multiple of 16: dh = 24 is one step of 16
            // and one of 8.
            if (c < dh) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(qh + c), _mm256_loadu_ps(kj + c), a0);
            s[j] = hsum(_mm256_add_ps(a0, a1)) * scale;
            best = std::max(best, s[j]);
        }
        if (!std::isfinite(best)) {  // leave odd rows to libm, as the plain loop does
            // The pointers are already moved to head h, hence a head count of 1. With no keys best
            // is still -INFINITY, so this path also handles that case and leaves zeros in the
            // output.
            attendRowPortable(qh, k + h * dh, v + h * dh, stride, keys, 1, dh, scale, s,
                              out + h * dh);
            continue;
        }
        const __m256 shift = _mm256_set1_ps(best);
        __m256 total = _mm256_setzero_ps();
        std::size_t j = 0;
        for (; j + 8 <= keys; j += 8) {
            const __m256 e = expNonPositive(_mm256_sub_ps(_mm256_loadu_ps(s + j), shift));
            _mm256_storeu_ps(s + j, e);
            total = _mm256_add_ps(total, e);
        }
        float sum = hsum(total);
        for (; j < keys; ++j) {
            s[j] = std::exp(s[j] - best);
            sum += s[j];
        }
        const float inv = 1.0f / sum;
        float* oh = out + h * dh;
        // Sums eight output columns over all keys in one register and scales by inv once at the
        // end, instead of normalising every weight first.
        for (std::size_t c = 0; c < dh; c += 8) {
            __m256 acc = _mm256_setzero_ps();
            for (std::size_t key = 0; key < keys; ++key)
                acc = _mm256_fmadd_ps(_mm256_set1_ps(s[key]),
                                      _mm256_loadu_ps(v + key * stride + h * dh + c), acc);
            _mm256_storeu_ps(oh + c, _mm256_mul_ps(acc, _mm256_set1_ps(inv)));
        }
        // Leaves normalised attention weights in scores, as the portable loop does.
        for (std::size_t key = 0; key < keys; ++key) s[key] *= inv;
    }
}
#endif

}  // namespace

// An empty row returns early because max_element would yield an end pointer that must not be read.
void logSoftmaxInPlacePortable(float* row, std::size_t n) {
    if (n == 0) return;
    const float best = *std::max_element(row, row + n);
    double sum = 0;
    for (std::size_t v = 0; v < n; ++v) sum += std::exp(row[v] - best);
    const float logSum = best + static_cast<float>(std::log(sum));
    for (std::size_t v = 0; v < n; ++v) row[v] -= logSum;
}

void logSoftmaxInPlace(float* row, std::size_t n) {
    if (n == 0) return;
#ifdef QUORVANE_X86
    // A false result means the row is unchanged, so falling through to the portable version is
    // correct.
    if (nn::int8KernelUsesAvx2() && avx2LogSoftmax(row, n)) return;
#endif
    logSoftmaxInPlacePortable(row, n);
}

// Eight independent partial sums let the compiler vectorise without reassociating.
namespace {
inline float dot(const float* a, const float* b, std::size_t n) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t c = 0;
    for (; c + 8 <= n; c += 8)
        for (int l = 0; l < 8; ++l) acc[l] += a[c + l] * b[c + l];
    float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; c < n; ++c) sum += a[c] * b[c];
    return sum;
}
}  // namespace

// Works for any dh. Each row of scores holds raw products first, then exponentials, then weights:
// scores 2 and 0 become 1 and 0.135, then 0.881 and 0.119.
void attendRowPortable(const float* q, const float* k, const float* v, std::size_t stride,
                       std::size_t keys, std::size_t heads, std::size_t dh, float scale,
                       float* scores, float* out) {
    for (std::size_t h = 0; h < heads; ++h) {
        const float* qh = q + h * dh;
        float* s = scores + h * keys;
        float best = -INFINITY;
        for (std::size_t j = 0; j < keys; ++j) {
            s[j] = dot(qh, k + j * stride + h * dh, dh) * scale;
            best = std::max(best, s[j]);
        }
        float sum = 0;
        for (std::size_t j = 0; j < keys; ++j) {
            s[j] = std::exp(s[j] - best);
            sum += s[j];
        }
        const float inv = 1.0f / sum;
        // The restrict qualifiers promise that out does not overlap the values, so callers must
        // pass separate buffers.
        float* __restrict oh = out + h * dh;
        std::fill(oh, oh + dh, 0.0f);
        for (std::size_t j = 0; j < keys; ++j) {
            s[j] *= inv;
            const float p = s[j];
            const float* __restrict vj = v + j * stride + h * dh;
            for (std::size_t c = 0; c < dh; ++c) oh[c] += p * vj[c];
        }
    }
}

void attendRow(const float* q, const float* k, const float* v, std::size_t stride, std::size_t keys,
               std::size_t heads, std::size_t dh, float scale, float* scores, float* out) {
#ifdef QUORVANE_X86
    // A head width such as 20 would make the vector version reach past the head, so it takes the
    // portable loop even where AVX2 is in use.
    if (dh % 8 == 0 && nn::int8KernelUsesAvx2()) {
        avx2AttendRow(q, k, v, stride, keys, heads, dh, scale, scores, out);
        return;
    }
#endif
    attendRowPortable(q, k, v, stride, keys, heads, dh, scale, scores, out);
}

}  // namespace quorvane::mt
