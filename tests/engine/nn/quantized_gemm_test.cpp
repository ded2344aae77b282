// The byte products of the encoder: every quantized type × kernel × shape against the float64
// product of the dequantized weights with the float activations, and the kernel the CPU probe
// picks on this machine.

#include "engine/nn/quantized_gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/nn/cpu_flags.h"
#include "engine/nn/random_matrix.h"

namespace quorvane::nn {
namespace {

// What rounding row r of x to bytes, 32 values to a scale, can change in output c: half a
// quantization step (the block's max|x| / 127) per element, times |w|; with a second plane, half
// a step of the leftover's, which is 1/255 of the first's (and a third's 1/255 of that); plus
// float rounding.
double errorBound(const WeightMatrix& w, const std::vector<float>& x, int r, int c, int planes) {
    const auto cols = std::size_t(w.cols);
    std::vector<float> row(cols);
    dequantizeRow(w.type, w.row(c), row.data(), cols);
    double bound = 0, terms = 0;
    for (std::size_t b = 0; b < cols / 32; ++b) {
        double largest = 0, weights = 0;
        for (std::size_t i = b * 32; i < b * 32 + 32; ++i) {
            largest = std::max(largest, double(std::abs(x[r * cols + i])));
            weights += std::abs(row[i]);
            terms += std::abs(double(row[i]) * x[r * cols + i]);
        }
        bound += 0.5 * largest / 127 * std::pow(1.0 / 255, planes - 1) * weights * 1.01;
    }
    return bound + 1e-5 * (terms + 1);
}

const TensorType kQuantized[] = {TensorType::Q8_0, TensorType::Q4_0, TensorType::Q4_1,
                                 TensorType::Q5_0, TensorType::Q5_1};
const KernelIsa kKernels[] = {KernelIsa::Portable, KernelIsa::Avx2, KernelIsa::AvxVnni,
                              KernelIsa::Avx512Vnni};

// Shapes cover the 4-row tiles and their remainders, one output and odd numbers of outputs (a
// pair half empty, a group of 16 outputs part empty), rows of one to many groups of 8 blocks
// with a partial last group, several row panels, more groups of 16 outputs than one weight
// chunk of the VNNI kernels holds, and unaligned weights; the output has a wider stride
// than the product, whose spare columns must stay untouched. One block of activations is all
// zeros (a scale of 0). Every case runs with one, two and three planes.
TEST(QuantizedProduct, EveryTypeAndKernelAgreesWithDoublePrecision) {
    ComputePool pool(3);
    QuantizedScratch scratch;
    int kernelsRun = 0;
    for (TensorType t : kQuantized) {
        for (auto [rows, cols, outputs] : std::vector<std::tuple<int, int, int>>{{1, 32, 1},
                                                                                 {2, 64, 7},
                                                                                 {5, 96, 10},
                                                                                 {50, 160, 37},
                                                                                 {9, 1024, 13},
                                                                                 {400, 288, 8},
                                                                                 {3, 4096, 300}}) {
            const RandomMatrix m(t, outputs, cols, 7, 1);
            auto x = randomRows(rows, cols, 3);
            if (cols >= 64) std::fill(x.begin() + 32, x.begin() + 64, 0.0f);
            std::vector<float> bias(static_cast<std::size_t>(outputs));
            for (int i = 0; i < outputs; ++i) bias[std::size_t(i)] = 0.25f * float(i % 5) - 0.5f;
            for (auto [withBias, planes] :
                 {std::pair{true, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 3}, {false, 3}}) {
                const auto want = expected(m.w, x, rows, withBias ? bias.data() : nullptr);
                std::vector<float> portable;
                for (KernelIsa kernel : kKernels) {
                    if (!canRun(kernel)) continue;
                    SCOPED_TRACE(std::string(tensorTypeName(t)) + " " + std::to_string(rows) + "x" +
                                 std::to_string(cols) + "x" + std::to_string(outputs) + " " +
                                 std::string(kernelIsaName(kernel)) + (withBias ? " bias" : "") +
                                 " planes " + std::to_string(planes));
                    QuantizedRows q;
                    ASSERT_TRUE(
                        q.quantize(pool, x.data(), rows, cols, traits(t).hasMin(), planes, kernel));
                    ASSERT_EQ(q.kernel, kernel);
                    const int ldy = outputs + 3;
                    std::vector<float> y(std::size_t(rows * ldy), 9.0f);
                    quantizedProduct(pool, m.w, withBias ? bias.data() : nullptr, q, y.data(), ldy,
                                     scratch);
                    std::vector<float> packed;
                    for (int r = 0; r < rows; ++r) {
                        for (int c = 0; c < outputs; ++c) {
                            const float got = y[std::size_t(r * ldy + c)];
                            const double error = std::abs(got - want[std::size_t(r * outputs + c)]);
                            ASSERT_LE(error, errorBound(m.w, x, r, c, planes)) << r << " " << c;
                            packed.push_back(got);
                        }
                        for (int c = outputs; c < ldy; ++c)
                            ASSERT_EQ(y[std::size_t(r * ldy + c)], 9.0f);
                    }
                    // Exact integer sums: the kernels differ only in the order of float additions.
                    if (kernel == KernelIsa::Portable)
                        portable = packed;
                    else
                        EXPECT_LE(maxRelative(packed, {portable.begin(), portable.end()}), 1e-6);
                    ++kernelsRun;
                }
            }
        }
    }
    EXPECT_GE(kernelsRun, 5 * 7 * 6 * 2);  // at least the portable and AVX2 kernels everywhere
}

TEST(QuantizedProduct, RefusesWhatItCannotQuantize) {
    ComputePool pool(1);
    for (KernelIsa kernel : kKernels) {
        if (!canRun(kernel)) continue;
        SCOPED_TRACE(kernelIsaName(kernel));
        QuantizedRows q;
        std::vector<float> x(64, 1.0f);
        EXPECT_TRUE(q.quantize(pool, x.data(), 2, 32, false, 2, kernel));
        EXPECT_FALSE(q.quantize(pool, x.data(), 1, 48, false, 2, kernel));  // not whole blocks
        for (float bad :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            x[37] = bad;
            EXPECT_FALSE(q.quantize(pool, x.data(), 2, 32, false, 2, kernel));
            EXPECT_FALSE(q.usable);
        }
    }
    const RandomMatrix f16(TensorType::F16, 4, 64, 1), q8(TensorType::Q8_0, 4, 64, 1);
    EXPECT_FALSE(hasQuantizedProduct(f16.w));
    EXPECT_TRUE(hasQuantizedProduct(q8.w));
}

// The probe against what the kernel reports to /proc/cpuinfo: the best kernel whose instructions
// are all there.
TEST(CpuProbe, PicksTheBestKernelIsaTheFlagsAllow) {
    const auto found = testing::cpuFlags();
    if (!found) GTEST_SKIP() << "no /proc/cpuinfo";
    const std::set<std::string>& flags = *found;
    auto has = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (!flags.count(n)) return false;
        return true;
    };
    const bool avx2 = has({"avx2", "fma", "f16c"});
    KernelIsa want = KernelIsa::Portable;
    if (avx2) want = KernelIsa::Avx2;
    if (avx2 && has({"avx_vnni"})) want = KernelIsa::AvxVnni;
    if (avx2 && has({"avx512f", "avx512bw", "avx512vl", "avx512_vnni"}))
        want = KernelIsa::Avx512Vnni;
    EXPECT_EQ(bestKernelIsa(), want) << kernelIsaName(bestKernelIsa());
    EXPECT_EQ(canRun(KernelIsa::AvxVnni), avx2 && has({"avx_vnni"}));
    std::cout << "byte kernel chosen: " << kernelIsaName(bestKernelIsa()) << "\n";
}

}  // namespace
}  // namespace quorvane::nn
