/*
 * Pins down the byte layout of the weight types and the conversions to and from float. The
 * dequantization tests build blocks by hand with the append helpers, so field order, nibble order
 * and offsets are checked without relying on quantizeRow. The quantization test then goes the
 * other way and back, with the stored scale of each block setting the error it allows.
 * Half-precision conversion has its own exhaustive test because the block scales and minimums are
 * stored in that format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/nn/half.h"
#include "engine/nn/tensor_type.h"

namespace quorvane::nn {
namespace {

// The low byte goes first, so 0x3800 is stored as 00 38.
void appendHalf(std::vector<std::byte>& b, std::uint16_t h) {
    b.push_back(static_cast<std::byte>(h & 0xFF));
    b.push_back(static_cast<std::byte>(h >> 8));
}

void appendU32(std::vector<std::byte>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}

// 16 nibble bytes: element j (low nibble) = j, element j + 16 (high nibble) = 15 − j.
void appendNibbles(std::vector<std::byte>& b) {
    // Byte 0 is 0xF0 and byte 3 is 0xC3. The low nibbles rise while the high ones fall, so
    // swapping the halves or reading neighbouring elements from one byte gives visibly different
    // values.
    for (int j = 0; j < 16; ++j) b.push_back(static_cast<std::byte>(j | ((15 - j) << 4)));
}

// Gives the nibble appendNibbles stored for element e: element 15 has 15, element 16 has 15 again
// and element 17 has 14.
int nibbleOf(int e) {
    return e < 16 ? e : 15 - (e - 16);
}

// Expands exactly one block, so blk must hold a whole block of type t.
std::vector<float> expand(TensorType t, const std::vector<std::byte>& blk) {
    std::vector<float> out(32);
    dequantizeRow(t, blk.data(), out.data(), 32);
    return out;
}

TEST(Dequantize, Q8_0) {
    std::vector<std::byte> blk;
    appendHalf(blk, 0x3800);  // d = 0.5
    // The quants run from −128 to 120 in steps of 8, which includes the most negative byte and
    // exposes a reader that treats the bytes as unsigned.
    for (int j = 0; j < 32; ++j)
        blk.push_back(static_cast<std::byte>(static_cast<std::int8_t>(j * 8 - 128)));
    ASSERT_EQ(blk.size(), 34u);
    const auto v = expand(TensorType::Q8_0, blk);
    EXPECT_EQ(v[0], -64.0f);
    EXPECT_EQ(v[16], 0.0f);
    EXPECT_EQ(v[31], 60.0f);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(v[j], (j * 8 - 128) * 0.5f) << j;
}

TEST(Dequantize, Q4_0LowNibblesFirstHalf) {
    std::vector<std::byte> blk;
    appendHalf(blk, 0x4000);  // d = 2
    appendNibbles(blk);
    ASSERT_EQ(blk.size(), 18u);
    const auto v = expand(TensorType::Q4_0, blk);
    EXPECT_EQ(v[0], -16.0f);   // (0 − 8)·2
    EXPECT_EQ(v[15], 14.0f);   // (15 − 8)·2
    EXPECT_EQ(v[16], 14.0f);   // high nibble of byte 0 = 15
    EXPECT_EQ(v[31], -16.0f);  // high nibble of byte 15 = 0
    for (int e = 0; e < 32; ++e) EXPECT_EQ(v[e], (nibbleOf(e) - 8) * 2.0f) << e;
}

TEST(Dequantize, Q4_1WithMinimum) {
    std::vector<std::byte> blk;
    appendHalf(blk, 0x3400);  // d = 0.25
    appendHalf(blk, 0xBC00);  // m = −1
    appendNibbles(blk);
    ASSERT_EQ(blk.size(), 20u);
    const auto v = expand(TensorType::Q4_1, blk);
    // With a stored minimum the nibble is used as it is, without subtracting 8: 15 gives 15 · 0.25
    // − 1 = 2.75 and 0 gives the minimum, −1.
    for (int e = 0; e < 32; ++e) EXPECT_EQ(v[e], nibbleOf(e) * 0.25f - 1.0f) << e;
}

TEST(Dequantize, Q5_0HighBitsFromLittleEndianWord) {
    std::vector<std::byte> blk;
    appendHalf(blk, 0x3C00);      // d = 1
    appendU32(blk, 0xAAAA5555u);  // bits 0,2,4,… for elements 0..15; 17,19,… for 16..31
    appendNibbles(blk);
    ASSERT_EQ(blk.size(), 22u);
    const auto v = expand(TensorType::Q5_0, blk);
    EXPECT_EQ(v[0], 0.0f);    // 0 | 16 − 16
    EXPECT_EQ(v[1], -15.0f);  // 1 − 16
    EXPECT_EQ(v[16], -1.0f);  // 15, bit 16 clear
    EXPECT_EQ(v[17], 14.0f);  // nibble 14 with bit 17 set: 30 − 16
    for (int e = 0; e < 32; ++e) {
        const int bit = (0xAAAA5555u >> e) & 1u;
        // The fifth bit is worth 16 and the zero point is 16, so a set bit leaves just the nibble
        // and a clear one gives the nibble minus 16.
        EXPECT_EQ(v[e], static_cast<float>((nibbleOf(e) | (bit << 4)) - 16)) << e;
    }
}

TEST(Dequantize, Q5_1WithMinimum) {
    std::vector<std::byte> blk;
    appendHalf(blk, 0x3800);  // d = 0.5
    appendHalf(blk, 0x4000);  // m = 2
    // Only the bits of elements 0 and 31 are set, the two ends of the word. Both have nibble 0 and
    // become 16 · 0.5 + 2 = 10, while element 30 has nibble 1 with a clear bit and becomes 2.5.
    appendU32(blk, 0x80000001u);
    appendNibbles(blk);
    ASSERT_EQ(blk.size(), 24u);
    const auto v = expand(TensorType::Q5_1, blk);
    EXPECT_EQ(v[0], 16 * 0.5f + 2.0f);
    EXPECT_EQ(v[31], (0 | 16) * 0.5f + 2.0f);
    EXPECT_EQ(v[30], 1 * 0.5f + 2.0f);
}

TEST(Dequantize, F16AndF32FromUnalignedStorage) {
    std::vector<std::byte> raw(1);  // one byte of offset
    // The patterns are 1, −2, the largest finite half, the smallest subnormal and negative zero.
    for (std::uint16_t h : {0x3C00, 0xC000, 0x7BFF, 0x0001, 0x8000}) appendHalf(raw, h);
    float out[5];
    dequantizeRow(TensorType::F16, raw.data() + 1, out, 5);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(out[2], 65504.0f);
    EXPECT_EQ(out[3], std::ldexp(1.0f, -24));
    // Negative zero compares equal to zero, so the sign bit has to be tested separately.
    EXPECT_TRUE(std::signbit(out[4]) && out[4] == 0.0f);

    const float src[3] = {1.5f, -0.25f, 3e38f};
    std::vector<std::byte> f32(1 + sizeof src);
    std::memcpy(f32.data() + 1, src, sizeof src);
    float back[3];
    dequantizeRow(TensorType::F32, f32.data() + 1, back, 3);
    // The bytes are compared instead of the values because F32 rows must pass through bit for bit.
    EXPECT_EQ(std::memcmp(back, src, sizeof src), 0);
}

// Rows long enough for the vector expansion (and its tail), from unaligned storage.
TEST(Dequantize, LongRowsMatchElementwiseExpansion) {
    std::vector<std::byte> f16(1);
    // The last pattern is 0x3000 + 301 · 36 = 0x5A54, below 0x7C00, so all the values are finite
    // and can be compared with equality.
    for (int i = 0; i < 37; ++i) appendHalf(f16, static_cast<std::uint16_t>(0x3000 + 301 * i));
    std::vector<float> out(37);
    dequantizeRow(TensorType::F16, f16.data() + 1, out.data(), out.size());
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(out[std::size_t(i)], halfToFloat(static_cast<std::uint16_t>(0x3000 + 301 * i)));

    std::vector<std::byte> q8(3);
    for (int b = 0; b < 3; ++b) {
        // Each block has a different scale, so a vector loop that carried one block's scale into
        // the next would fail.
        appendHalf(q8, static_cast<std::uint16_t>(0x3400 + 0x400 * b));  // 0.25, 1, 4
        // The sum can exceed 127 and wraps in the byte: b = 2, j = 31 gives 161, stored as −95.
        // The expectation below casts through int8_t to wrap in the same way.
        for (int j = 0; j < 32; ++j) q8.push_back(static_cast<std::byte>(j * 9 + b * 5 - 128));
    }
    std::vector<float> v(96);
    dequantizeRow(TensorType::Q8_0, q8.data() + 3, v.data(), v.size());
    for (int b = 0; b < 3; ++b)
        for (int j = 0; j < 32; ++j)
            EXPECT_EQ(v[std::size_t(b * 32 + j)],
                      float(static_cast<std::int8_t>(j * 9 + b * 5 - 128)) *
                          halfToFloat(static_cast<std::uint16_t>(0x3400 + 0x400 * b)));
}

TEST(Half, RoundTripsEveryValueAndRoundsToNearestEven) {
    // All 65536 patterns are tried, including subnormals, infinities and both zeros. NaNs are
    // skipped because their payload is not required to survive.
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const float f = halfToFloat(static_cast<std::uint16_t>(h));
        if (std::isnan(f)) continue;
        ASSERT_EQ(floatToHalf(f), h) << h;
    }
    // 1 + 2^-11 lies midway between 0x3C00 and 0x3C01 and goes down to the even one. The next line
    // lies midway between 0x3C01 and 0x3C02 and goes up, so neither plain truncation nor rounding
    // halves up passes both.
    EXPECT_EQ(floatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3C00);  // halfway → even
    EXPECT_EQ(floatToHalf(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3C02);
    EXPECT_EQ(floatToHalf(1e6f), 0x7C00);  // overflow → infinity
}

TEST(TensorTypes, IdsSizesAndRows) {
    struct Case {
        int id;
        const char* name;
        int bytes;
    };
    for (const Case c :
         {Case{0, "F32", 4}, Case{1, "F16", 2}, Case{2, "Q4_0", 18}, Case{3, "Q4_1", 20},
          Case{6, "Q5_0", 22}, Case{7, "Q5_1", 24}, Case{8, "Q8_0", 34}}) {
        const auto t = tensorTypeFromId(c.id);
        ASSERT_TRUE(t);
        EXPECT_EQ(tensorTypeName(*t), c.name);
        EXPECT_EQ(blockBytes(*t), c.bytes);
    }
    // Ids 4 and 5 are gaps inside the known range, so a simple range check would not be enough.
    for (int id : {4, 5, 9, 10, -1, 100}) EXPECT_FALSE(tensorTypeFromId(id)) << id;
    // 64 elements are two blocks of 22 bytes. 48 elements are one and a half blocks, which has no
    // size, while F16 has no blocks and takes any count.
    EXPECT_EQ(storageBytes(TensorType::Q5_0, 64), 44u);
    EXPECT_FALSE(storageBytes(TensorType::Q8_0, 48));
    EXPECT_EQ(storageBytes(TensorType::F16, 3), 6u);
}

// Blocks whose values sit exactly on the quantization grid come back unchanged; random rows come
// back within half a step of their block's scale (a whole step for the 4- and 5-bit types with a
// fixed zero, whose grid stops one step short on the side opposite the largest magnitude), and
// an all-zero block stays zero. The stored scale is rounded to F16 after the quants are
// chosen, which adds up to 127 · 2^-11 ≈ 0.06 steps.
TEST(Quantize, RoundTripsThroughTheBlockTypes) {
    std::vector<float> grid(64);
    for (int j = 0; j < 32; ++j) grid[j] = static_cast<float>(j - 16);  // Q5_0: d = 1
    // The second block has no largest magnitude to derive a scale from, so the quantizer must
    // avoid dividing by zero.
    for (int j = 0; j < 32; ++j) grid[32 + j] = 0;
    for (TensorType type : {TensorType::Q5_0, TensorType::Q8_0}) {
        std::vector<std::byte> stored(*storageBytes(type, grid.size()));
        quantizeRow(type, grid.data(), stored.data(), grid.size());
        std::vector<float> back(grid.size());
        dequantizeRow(type, stored.data(), back.data(), back.size());
        // Equality holds only for Q5_0, whose step is 1 here. Q8_0 has a step of 16 / 127 ≈ 0.126,
        // and most whole numbers fall between its steps.
        if (type == TensorType::Q5_0) {
            EXPECT_EQ(back, grid);
        }
        for (int j = 32; j < 64; ++j) EXPECT_EQ(back[j], 0.0f);
    }
    // Q8_0 of a block whose largest magnitude is 127 has d = 1 and q = round(x), halves away
    // from zero.
    std::vector<float> q8(32, 0.0f);
    // Both 127 and −127 are present, so the scale is 127 / 127 = 1 and each quant is simply the
    // rounded input. In the block the quants follow the two bytes of the scale, hence the 2 in the
    // indices below.
    q8[0] = 127, q8[1] = -2.5f, q8[2] = 2.5f, q8[3] = 0.49f, q8[4] = -127;
    std::vector<std::byte> block(34);
    quantizeRow(TensorType::Q8_0, q8.data(), block.data(), 32);
    EXPECT_EQ(loadHalf(block.data()), 1.0f);
    EXPECT_EQ(static_cast<std::int8_t>(block[2 + 1]), -3);
    EXPECT_EQ(static_cast<std::int8_t>(block[2 + 2]), 3);
    EXPECT_EQ(static_cast<std::int8_t>(block[2 + 3]), 0);
    EXPECT_EQ(static_cast<std::int8_t>(block[2 + 4]), -127);

    std::vector<float> row(32 * 40);
    std::uint32_t state = 12345;
    for (float& v : row) {
        // The unsigned state wraps modulo 2^32, which is well defined, so the row is the same on
        // every platform. The upper 24 bits fit a float exactly, and the result lies in −1.5 to
        // 1.5.
        state = state * 1664525u + 1013904223u;
        v = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 3.0f;
    }
    for (TensorType type : {TensorType::F16, TensorType::Q4_0, TensorType::Q4_1, TensorType::Q5_0,
                            TensorType::Q5_1, TensorType::Q8_0}) {
        std::vector<std::byte> stored(*storageBytes(type, row.size()));
        quantizeRow(type, row.data(), stored.data(), row.size());
        std::vector<float> back(row.size());
        dequantizeRow(type, stored.data(), back.data(), back.size());
        const TypeTraits& t = traits(type);
        for (std::size_t b = 0; b < row.size() / 32; ++b) {
            // The absolute value keeps the tolerance positive even if a block's scale is stored
            // with a minus sign. F16 has no scale and is held to a relative error instead.
            const float d =
                t.quantized() ? std::fabs(loadHalf(stored.data() + b * t.blockBytes)) : 0.0f;
            for (std::size_t j = b * 32; j < b * 32 + 32; ++j) {
                const float steps = t.zero != 0 ? 1.0f : 0.5f;
                // A Q8_0 block whose largest magnitude is 1.5 has d ≈ 0.0118 and may be off by
                // 0.57 · d ≈ 0.0067.
                const float tolerance =
                    t.quantized() ? d * (steps + 0.07f) : std::fabs(row[j]) * 1e-3f;
                ASSERT_LE(std::fabs(back[j] - row[j]), tolerance)
                    << tensorTypeName(type) << " element " << j;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::nn
