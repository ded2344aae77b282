#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/nn/half.h"
#include "engine/nn/linear.h"
#include "engine/nn/matvec.h"

namespace quorvane::nn {
namespace {

// A random matrix in the given type: random quants, scales and minimums of a sane size.
struct RandomMatrix {
    std::vector<std::byte> storage;
    WeightMatrix w;

    RandomMatrix(TensorType type, int rows, int cols, unsigned seed, std::size_t offset = 0) {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_real_distribution<float> val(-1.0f, 1.0f);
        const auto rowBytes =
            static_cast<std::size_t>(*storageBytes(type, static_cast<std::uint64_t>(cols)));
        storage.resize(offset + rowBytes * static_cast<std::size_t>(rows));
        std::byte* p = storage.data() + offset;
        for (std::size_t i = 0; i < rowBytes * static_cast<std::size_t>(rows); ++i)
            p[i] = static_cast<std::byte>(byte(gen));
        auto putHalf = [](std::byte* at, float f) {
            const std::uint16_t h = floatToHalf(f);
            std::memcpy(at, &h, 2);
        };
        if (type == TensorType::F32) {
            for (std::size_t i = 0; i < rowBytes * static_cast<std::size_t>(rows) / 4; ++i) {
                const float f = val(gen);
                std::memcpy(p + 4 * i, &f, 4);
            }
        } else if (type == TensorType::F16) {
            for (std::size_t i = 0; i < rowBytes * static_cast<std::size_t>(rows) / 2; ++i)
                putHalf(p + 2 * i, val(gen));
        } else {
            const TypeTraits& t = traits(type);
            const auto bb = static_cast<std::size_t>(t.blockBytes);
            for (std::size_t b = 0; b < rowBytes * static_cast<std::size_t>(rows) / bb; ++b) {
                putHalf(p + b * bb + t.scaleAt, 0.05f * val(gen));
                if (t.hasMin()) putHalf(p + b * bb + t.minAt, val(gen));
            }
        }
        w = {p, type, rows, cols, rowBytes};
    }
};

std::vector<float> randomRows(int n, int cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d;
    std::vector<float> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(cols));
    for (auto& v : x) v = d(gen);
    return x;
}

// Double-precision product of the dequantized matrix with the rows.
std::vector<double> expected(const WeightMatrix& w, const std::vector<float>& x, int n,
                             const float* bias) {
    std::vector<float> row(static_cast<std::size_t>(w.cols));
    std::vector<double> y(static_cast<std::size_t>(n) * static_cast<std::size_t>(w.rows));
    for (int o = 0; o < w.rows; ++o) {
        dequantizeRow(w.type, w.row(o), row.data(), row.size());
        for (int r = 0; r < n; ++r) {
            double s = bias ? bias[o] : 0.0;
            for (int i = 0; i < w.cols; ++i)
                s += static_cast<double>(row[static_cast<std::size_t>(i)]) *
                     x[static_cast<std::size_t>(r * w.cols + i)];
            y[static_cast<std::size_t>(r * w.rows + o)] = s;
        }
    }
    return y;
}

double maxRelative(const std::vector<float>& got, const std::vector<double>& want) {
    double diff = 0, top = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        diff = std::max(diff, std::abs(got[i] - want[i]));
        top = std::max(top, std::abs(want[i]));
    }
    return diff / top;
}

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
            for (int i = 0; i < 37; ++i)
                bias[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i);
            for (int n : {1, 2, 3, 4, 5, 7}) {
                const auto x = randomRows(n, cols, 5);
                const auto want = expected(m.w, x, n, bias.data());
                for (KernelIsa isa : {KernelIsa::Portable, KernelIsa::Avx2}) {
                    SCOPED_TRACE(std::string(tensorTypeName(t)) + " rows " + std::to_string(n) +
                                 " offset " + std::to_string(offset) +
                                 (isa == KernelIsa::Avx2 ? " avx2" : " portable"));
                    std::vector<float> y(want.size());
                    matmulRows(pool, m.w, x.data(), n, cols, bias.data(), y.data(), 37, isa);
                    // The vector path multiplies 4- and 5-bit weights by int8-quantized
                    // activations (as ggml does), which costs about 1 % of accuracy, and
                    // Q8_0 weights by int16-quantized ones (about 3e-5 per activation).
                    const bool avx2 = isa == KernelIsa::Avx2 && bestKernelIsa() == isa;
                    const bool int8 = avx2 && isQuantized(t) && t != TensorType::Q8_0;
                    const bool int16 = avx2 && t == TensorType::Q8_0;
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
            for (int n : {3, kGemmMinRows, 40}) {
                const auto x = randomRows(n, 64, 9);
                const auto want = expected(m.w, x, n, bias.data());
                std::vector<float> y(want.size());
                linear(pool, m.w, bias.data(), x.data(), n, y.data(), scratch);
                const bool int8 =
                    t == TensorType::Q5_0 && n < kGemmMinRows && bestKernelIsa() == KernelIsa::Avx2;
                EXPECT_LE(maxRelative(y, want), int8 ? 1e-2 : 1e-5) << n;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::nn
