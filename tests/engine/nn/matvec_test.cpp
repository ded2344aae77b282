/*
 * Compares matrix products over every weight type with a reference computed from the same weights,
 * at two levels. The lower one calls matmulRows with an explicit kernel, and the upper one calls
 * linear, which picks its own path from the weight type, the number of rows and the CPU. Accuracy
 * depends on whether the chosen path quantizes the activations, so each test works out which path
 * ran before it picks a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/nn/half.h"
#include "engine/nn/linear.h"
#include "engine/nn/matvec.h"
#include "engine/nn/random_matrix.h"

namespace quorvane::nn {
namespace {

const TensorType kTypes[] = {TensorType::F32,  TensorType::F16,  TensorType::Q8_0, TensorType::Q4_0,
                             TensorType::Q4_1, TensorType::Q5_0, TensorType::Q5_1};

TEST(MatmulRows, EveryTypeAndIsaAgreesWithDoublePrecision) {
    ComputePool pool(3);
    for (TensorType t : kTypes) {
        // Float rows may end in a partial vector; quantized rows are whole blocks.
        const int cols = isQuantized(t) ? 160 : 100;
        for (std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
            const RandomMatrix m(t, 37, cols, 11, offset);
            std::vector<float> bias(37);
            // The bias differs for each output, from 0 to 3.6, so a result written to the wrong
            // column does not pass by having the right bias.
            for (int i = 0; i < 37; ++i)
                bias[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i);
            for (int n : {1, 2, 3, 4, 5, 7}) {
                const auto x = randomRows(n, cols, 5);
                const auto want = expected(m.w, x, n, bias.data());
                for (KernelIsa isa : {KernelIsa::Portable, KernelIsa::Avx2, KernelIsa::AvxVnni,
                                      KernelIsa::Avx512Vnni}) {
                    // A kernel may only be called when the CPU has its instructions; otherwise the
                    // process would die on an illegal one.
                    if (!canRun(isa)) continue;
                    SCOPED_TRACE(std::string(tensorTypeName(t)) + " rows " + std::to_string(n) +
                                 " offset " + std::to_string(offset) + " " +
                                 std::string(kernelIsaName(isa)));
                    std::vector<float> y(want.size());
                    matmulRows(pool, m.w, x.data(), n, cols, bias.data(), y.data(), 37, isa);
                    // The vector path multiplies 4- and 5-bit weights by int8-quantized
                    // activations (as ggml does), which costs about 1 % of accuracy, and
                    // Q8_0 weights by int16-quantized ones (about 3e-5 per activation).
                    const bool avx2 = isa != KernelIsa::Portable;
                    const bool int8 = avx2 && isQuantized(t) && t != TensorType::Q8_0;
                    const bool int16 = avx2 && t == TensorType::Q8_0;
                    // As an example, Q4_0 is allowed 1e-2 on Avx2 but only 1e-5 on Portable, and
                    // F16 is held to 1e-5 on both.
                    EXPECT_LE(maxRelative(y, want), int8 ? 1e-2 : int16 ? 1e-4 : 1e-5);
                }
            }
        }
    }
}

TEST(Linear, GemmAndKernelPathsAgree) {
    ComputePool pool(2);
    std::vector<float> scratch;
    for (TensorType t : {TensorType::F32, TensorType::F16, TensorType::Q5_0}) {
        for (std::size_t offset : {std::size_t{0}, std::size_t{2}}) {
            SCOPED_TRACE(std::string(tensorTypeName(t)) + " offset " + std::to_string(offset));
            const RandomMatrix m(t, 48, 64, 3, offset);
            std::vector<float> bias(48, 0.5f);
            // The middle count sits exactly on the threshold. The test below uses a strict
            // less-than, so Q5_0 at kGemmMinRows rows is already held to the tight bound.
            for (int n : {3, kGemmMinRows, 40}) {
                const auto x = randomRows(n, 64, 9);
                const auto want = expected(m.w, x, n, bias.data());
                std::vector<float> y(want.size());
                // One scratch vector serves all types and row counts in turn, so a call must not
                // depend on what an earlier product of another size left in it.
                linear(pool, m.w, bias.data(), x.data(), n, y.data(), scratch);
                const bool int8 = t == TensorType::Q5_0 && n < kGemmMinRows &&
                                  bestKernelIsa() != KernelIsa::Portable;
                EXPECT_LE(maxRelative(y, want), int8 ? 1e-2 : 1e-5) << n;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::nn
