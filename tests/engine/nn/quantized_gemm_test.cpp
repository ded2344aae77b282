// The integer products of the encoder: every quantized type × ISA × shape against the float64
// product of the dequantized weights with the float activations.

#include "engine/nn/quantized_gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/nn/random_matrix.h"

namespace quorvane::nn {
namespace {

// What rounding row r of x to int16 can change in output c: half a quantization step per
// element, times |w|; plus float rounding of the sums.
double errorBound(const WeightMatrix& w, const std::vector<float>& x, int r, int c) {
    const auto cols = std::size_t(w.cols);
    std::vector<float> row(cols);
    dequantizeRow(w.type, w.row(c), row.data(), cols);
    double largest = 0, weights = 0, terms = 0;
    for (std::size_t i = 0; i < cols; ++i)
        largest = std::max(largest, double(std::abs(x[r * cols + i])));
    for (std::size_t i = 0; i < cols; ++i) {
        weights += std::abs(row[i]);
        terms += std::abs(double(row[i]) * x[r * cols + i]);
    }
    return 0.5 * largest / 32767 * weights * 1.01 + 1e-5 * (terms + 1);
}

const TensorType kQuantized[] = {TensorType::Q8_0, TensorType::Q4_0, TensorType::Q4_1,
                                 TensorType::Q5_0, TensorType::Q5_1};

// Shapes cover the 3-row tiles and their remainders, an odd number of outputs (the single
// column tile), several row panels per thread, and unaligned weights; the output has a wider
// stride than the product, whose spare columns must stay untouched.
TEST(QuantizedProduct, EveryTypeAndIsaAgreesWithDoublePrecision) {
    ComputePool pool(3);
    QuantizedScratch scratch;
    for (TensorType t : kQuantized) {
        for (auto [rows, cols, outputs] : std::vector<std::tuple<int, int, int>>{
                 {1, 32, 1}, {2, 64, 7}, {5, 96, 10}, {50, 160, 37}, {400, 256, 8}}) {
            const RandomMatrix m(t, outputs, cols, 7, 1);
            const auto x = randomRows(rows, cols, 3);
            std::vector<float> bias(static_cast<std::size_t>(outputs));
            for (int i = 0; i < outputs; ++i) bias[std::size_t(i)] = 0.25f * float(i % 5) - 0.5f;
            QuantizedRows q;
            ASSERT_TRUE(q.quantize(pool, x.data(), rows, cols, traits(t).hasMin()));
            for (bool withBias : {true, false}) {
                const auto want = expected(m.w, x, rows, withBias ? bias.data() : nullptr);
                std::vector<std::vector<float>> results;
                for (KernelIsa isa : {KernelIsa::Portable, KernelIsa::Avx2}) {
                    SCOPED_TRACE(std::string(tensorTypeName(t)) + " " + std::to_string(rows) + "x" +
                                 std::to_string(cols) + "x" + std::to_string(outputs) +
                                 (isa == KernelIsa::Avx2 ? " avx2" : " portable") +
                                 (withBias ? " bias" : ""));
                    const int ldy = outputs + 3;
                    std::vector<float> y(std::size_t(rows * ldy), 9.0f);
                    quantizedProduct(pool, m.w, withBias ? bias.data() : nullptr, q, y.data(), ldy,
                                     scratch, isa);
                    std::vector<float> packed;
                    for (int r = 0; r < rows; ++r) {
                        for (int c = 0; c < outputs; ++c) {
                            const float got = y[std::size_t(r * ldy + c)];
                            const double error = std::abs(got - want[std::size_t(r * outputs + c)]);
                            ASSERT_LE(error, errorBound(m.w, x, r, c)) << r << " " << c;
                            packed.push_back(got);
                        }
                        for (int c = outputs; c < ldy; ++c)
                            ASSERT_EQ(y[std::size_t(r * ldy + c)], 9.0f);
                    }
                    results.push_back(packed);
                }
                // Exact integer sums: the kernels differ only in the order of float additions.
                std::vector<double> portable(results[0].begin(), results[0].end());
                EXPECT_LE(maxRelative(results[1], portable), 1e-6);
            }
        }
    }
}

TEST(QuantizedProduct, RefusesWhatItCannotQuantize) {
    ComputePool pool(1);
    QuantizedRows q;
    std::vector<float> x(64, 1.0f);
    EXPECT_TRUE(q.quantize(pool, x.data(), 2, 32, false));
    EXPECT_FALSE(q.quantize(pool, x.data(), 1, 48, false));  // not whole blocks
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        x[37] = bad;
        EXPECT_FALSE(q.quantize(pool, x.data(), 2, 32, false));
    }
    const RandomMatrix f16(TensorType::F16, 4, 64, 1), q8(TensorType::Q8_0, 4, 64, 1);
    EXPECT_FALSE(hasQuantizedProduct(f16.w));
    EXPECT_TRUE(hasQuantizedProduct(q8.w));
}

}  // namespace
}  // namespace quorvane::nn
