// Products with weights left in a model file's float or int16 type, at any alignment: the AVX2
// kernel and the portable loop against double precision, bias and relu included.

#include "engine/nn/stored_weights.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/nn/half.h"

namespace quorvane::nn {
namespace {

// A random matrix stored in `type` `offset` bytes into its buffer (files give no alignment),
// and the exact values it holds.
struct RandomStored {
    std::vector<std::byte> storage;
    std::vector<double> values;  // [rows][cols], scale applied
    // Refers to the bytes inside `storage` and holds no copy: the constructor sets it before the
    // elements are written. A later resize of `storage`, or a copy of this struct, would leave it
    // pointing at the wrong buffer.
    StoredMatrix w;

    RandomStored(StoredType type, std::size_t rows, std::size_t cols, std::size_t offset,
                 unsigned seed) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> val(-1.0f, 1.0f);
        const std::size_t item = storedItemBytes(type);
        // The first `offset` bytes are padding that sets the alignment: F32 at offset 3 starts at
        // byte 3 and advances by 4. The size is settled before `w` takes the address, because a
        // resize may move the buffer.
        storage.resize(offset + rows * cols * item);
        values.resize(rows * cols);
        // Only I16 needs a scale: its integers stand for multiples of 1/1024, while the other
        // types hold the value itself, so their scale is 1.
        w = {storage.data() + offset, type, rows, cols, type == StoredType::I16 ? 1.0f / 1024 : 1};
        for (std::size_t i = 0; i < rows * cols; ++i) {
            std::byte* p = storage.data() + offset + i * item;
            const float f = val(gen);
            switch (type) {
                case StoredType::F32:
                    std::memcpy(p, &f, 4);
                    values[i] = f;
                    break;
                case StoredType::F16: {
                    // The expected value is what the half decodes to, not `f`, so that rounding on
                    // storage doesn't count as an error of the product.
                    const std::uint16_t h = floatToHalf(f);
                    std::memcpy(p, &h, 2);
                    values[i] = halfToFloat(h);
                    break;
                }
                case StoredType::BF16: {
                    // Keeps the upper 16 bits of the float, which truncates the mantissa: 1.0f is
                    // 0x3F800000 and is stored as 0x3F80. Shifting back up gives the exact stored
                    // value for `values`.
                    const auto h = std::uint16_t(std::bit_cast<std::uint32_t>(f) >> 16);
                    std::memcpy(p, &h, 2);
                    values[i] = std::bit_cast<float>(std::uint32_t(h) << 16);
                    break;
                }
                case StoredType::I16: {
                    // `f` lies within ±1, so the product stays within ±1024 and fits int16. For
                    // example 0.3 gives 307.2, stored as 307, and the expected value becomes
                    // 307/1024, about 0.2998.
                    const auto q = std::int16_t(std::lround(f * 1024));
                    std::memcpy(p, &q, 2);
                    values[i] = double(q) / 1024;
                    break;
                }
            }
        }
    }
};

const char* name(StoredType t) {
    switch (t) {
        case StoredType::F32:
            return "f32";
        case StoredType::F16:
            return "f16";
        case StoredType::BF16:
            return "bf16";
        case StoredType::I16:
            return "i16";
    }
    return "?";
}

// Shapes cover one to nine activation rows (passes of four and their remainders), weight rows
// in pairs and an odd one left, columns with a partial vector and a scalar tail, and enough
// rows to be split over the pool.
TEST(StoredProduct, EveryTypeAgreesWithDoublePrecisionAtAnyAlignment) {
    ComputePool pool(3);
    struct Shape {
        std::size_t m, rows, cols;
    };
    const Shape shapes[] = {{1, 37, 100},  {2, 64, 16}, {3, 5, 9},
                            {4, 130, 512}, {5, 33, 24}, {9, 40, 72}};
    for (StoredType t : {StoredType::F32, StoredType::F16, StoredType::BF16, StoredType::I16})
        for (std::size_t offset : {0, 1, 2, 3})
            for (const Shape& s : shapes)
                for (bool relu : {false, true}) {
                    SCOPED_TRACE(std::string(name(t)) + " offset " + std::to_string(offset) + " " +
                                 std::to_string(s.m) + "x" + std::to_string(s.rows) + "x" +
                                 std::to_string(s.cols) + (relu ? " relu" : ""));
                    const RandomStored w(t, s.rows, s.cols, offset, unsigned(s.rows + offset));
                    std::mt19937 gen(7);
                    std::normal_distribution<float> normal;
                    std::vector<float> x(s.m * s.cols), bias(s.rows);
                    for (float& v : x) v = normal(gen);
                    for (float& v : bias) v = 0.5f * normal(gen);
                    // Largest magnitude before relu clips anything, bias included. It scales the
                    // tolerance, which would otherwise shrink to zero for a case whose outputs
                    // were all clipped.
                    double top = 0;
                    std::vector<double> want(s.m * s.rows);
                    for (std::size_t i = 0; i < s.m; ++i)
                        for (std::size_t j = 0; j < s.rows; ++j) {
                            double sum = bias[j];
                            for (std::size_t c = 0; c < s.cols; ++c)
                                sum += double(x[i * s.cols + c]) * w.values[j * s.cols + c];
                            want[i * s.rows + j] = relu ? std::max(sum, 0.0) : sum;
                            top = std::max(top, std::fabs(sum));
                        }
                    for (bool portable : {false, true}) {
                        // Prefilled with -1, which relu can never yield: with relu on, an element
                        // the product failed to write would be off by at least 1.
                        std::vector<float> y(want.size(), -1.0f);
                        if (portable)
                            storedProductPortable(w.w, x.data(), s.m, bias.data(), relu, y.data(),
                                                  &pool);
                        else
                            storedProduct(w.w, x.data(), s.m, bias.data(), relu, y.data(), &pool);
                        double error = 0;
                        for (std::size_t i = 0; i < want.size(); ++i)
                            error = std::max(error, std::fabs(y[i] - want[i]));
                        // The bound is relative to the largest sum: with `top` at 20, an error up
                        // to 2e-4 passes.
                        EXPECT_LE(error, 1e-5 * top) << (portable ? "portable" : "kernel");
                    }
                }
}

TEST(StoredProduct, ExpandsRowsWithTheScale) {
    for (StoredType t : {StoredType::F32, StoredType::F16, StoredType::BF16, StoredType::I16}) {
        SCOPED_TRACE(name(t));
        const RandomStored w(t, 6, 19, 1, 3);
        std::vector<float> out(3 * 19);
        // Expands rows 2, 3 and 4 of six, so a wrong start row would show. Output element 0 must
        // equal `values[38]` and the last one, 56, `values[94]`.
        expandStoredRows(w.w, 2, 3, out.data());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], float(w.values[2 * 19 + i]));
    }
}

}  // namespace
}  // namespace quorvane::nn
