/*
 * Builds reproducible test data for matrix kernels and the reference they are measured against. A
 * seeded matrix is written in its storage format, and seeded activation rows are drawn beside it.
 * The reference turns each weight row back into floats with the same dequantizer for all types and
 * sums in double, so the kernel's error stands out. A last helper reduces the difference to one
 * number that tests compare with a limit.
 */
#pragma once

// Random weight matrices in every storage type and random activation rows, with the float64
// product a kernel must approach (shared by the kernel tests).

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/nn/half.h"
#include "engine/nn/tensor_type.h"
#include "engine/nn/weight_matrix.h"

namespace quorvane::nn {

// A random matrix in the given type: random quants, scales and minimums of a sane size.
struct RandomMatrix {
    // Owns the bytes that w is built to point into, so it must not be resized once the constructor
    // is done, and w must not outlive this object.
    std::vector<std::byte> storage;
    WeightMatrix w;

    // A nonzero offset shifts the whole matrix inside its storage to test unaligned reads. The
    // width must be one that storageBytes accepts for the type, because its result is dereferenced
    // without a check.
    RandomMatrix(TensorType type, int rows, int cols, unsigned seed, std::size_t offset = 0) {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_real_distribution<float> val(-1.0f, 1.0f);
        const auto rowBytes =
            static_cast<std::size_t>(*storageBytes(type, static_cast<std::uint64_t>(cols)));
        storage.resize(offset + rowBytes * static_cast<std::size_t>(rows));
        std::byte* p = storage.data() + offset;
        // Random bytes fill the whole matrix first and serve as the quantized values. Floats,
        // scales and minimums are then overwritten, since random bits there could form NaN,
        // infinity or huge numbers.
        for (std::size_t i = 0; i < rowBytes * static_cast<std::size_t>(rows); ++i)
            p[i] = static_cast<std::byte>(byte(gen));
        // Copies bytewise because an odd offset leaves the target address unaligned for a 16-bit
        // store.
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
                // Scales lie between -0.05 and 0.05, so negative ones occur as well. Minimums, for
                // types that have one, lie between -1 and 1.
                putHalf(p + b * bb + t.scaleAt, 0.05f * val(gen));
                if (t.hasMin()) putHalf(p + b * bb + t.minAt, val(gen));
            }
        }
        w = {p, type, rows, cols, rowBytes};
    }
};

inline std::vector<float> randomRows(int n, int cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d;
    std::vector<float> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(cols));
    for (auto& v : x) v = d(gen);
    return x;
}

// Double-precision product of the dequantized matrix with the rows.
inline std::vector<double> expected(const WeightMatrix& w, const std::vector<float>& x, int n,
                                    const float* bias) {
    std::vector<float> row(static_cast<std::size_t>(w.cols));
    std::vector<double> y(static_cast<std::size_t>(n) * static_cast<std::size_t>(w.rows));
    // The weight row is dequantized once per output and reused for all n activation rows. Results
    // are packed as [n][w.rows], so output o of row r sits at r * w.rows + o.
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

// Divides the largest absolute error by the largest expected magnitude of the whole result, not
// element by element. With 100 and 0.1 expected and 100 and 0.2 received, it returns 0.1 / 100 =
// 0.001. The expected values need at least one nonzero entry, as their maximum is the divisor.
inline double maxRelative(const std::vector<float>& got, const std::vector<double>& want) {
    double diff = 0, top = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        diff = std::max(diff, std::abs(got[i] - want[i]));
        top = std::max(top, std::abs(want[i]));
    }
    return diff / top;
}

}  // namespace quorvane::nn
