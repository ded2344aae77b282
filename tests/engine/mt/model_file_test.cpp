/*
 * Checks the model.bin parser against files built field by field in memory. Bytes appends the
 * fields, and header and validFile compose them into a small well-formed file. The tests parse
 * that file whole, cut short and randomly damaged, then go through hand-made malformed ones. Bad
 * input may surface only as an Error, and for the malformed cases its text must give the reason.
 */
#include "engine/mt/model_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/mt/translator_model.h"

namespace quorvane::mt {
namespace {

// Writes the model.bin layout directly, so each test can break exactly one thing.
class Bytes {
  public:
    Bytes& u8(std::uint8_t v) { return raw(&v, 1); }
    Bytes& u16(std::uint16_t v) { return raw(&v, 2); }
    Bytes& u32(std::uint32_t v) { return raw(&v, 4); }
    // The length prefix counts the closing NUL: str("x") appends a length of 2, then x and 0.
    Bytes& str(const std::string& s) {
        u16(static_cast<std::uint16_t>(s.size() + 1));
        raw(s.data(), s.size());
        return u8(0);
    }
    Bytes& raw(const void* p, std::size_t n) {
        auto b = static_cast<const std::uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    // Appends a whole float32 record: name, rank, dimensions, type code 0, byte count, payload.
    // The byte count comes from values, not from shape, so the caller must keep the two in step.
    Bytes& floats(const std::string& name, std::vector<std::uint32_t> shape,
                  const std::vector<float>& values) {
        str(name).u8(static_cast<std::uint8_t>(shape.size()));
        for (auto d : shape) u32(d);
        u8(0).u32(static_cast<std::uint32_t>(values.size() * 4));
        return raw(values.data(), values.size() * 4);
    }
    std::vector<std::uint8_t> data;
};

Bytes header(std::uint32_t version = 6, const std::string& spec = "TransformerSpec",
             std::uint32_t revision = 7) {
    Bytes b;
    b.u32(version).str(spec).u32(revision);
    return b;
}

Bytes validFile() {
    Bytes b = header();
    b.u32(3);
    b.floats("a/bias", {2}, {1.5f, -2});
    b.str("a/weight").u8(2).u32(2).u32(3).u8(1).u32(6);
    const std::int8_t q[6] = {1, -2, 3, 127, -127, 0};
    b.raw(q, 6);
    b.floats("a/weight_scale", {2}, {2, 4});
    b.u32(1).str("b/weight").str("a/weight");
    return b;
}

TEST(ModelFile, ReadsVariablesAndAliases) {
    ModelFile f = ModelFile::parse(validFile().data, "test");
    EXPECT_EQ(f.binaryVersion(), 6u);
    EXPECT_EQ(f.specName(), "TransformerSpec");
    EXPECT_EQ(f.specRevision(), 7u);
    const Variable* w = f.find("a/weight");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->type, DataType::int8);
    EXPECT_EQ(w->shape, (std::vector<std::size_t>{2, 3}));
    // toFloat gives the stored integers as they are, without applying the row scales 2 and 4.
    EXPECT_EQ(f.toFloat(*w), (std::vector<float>{1, -2, 3, 127, -127, 0}));
    // The alias carries the scales of its target with it.
    EXPECT_EQ(f.find("b/weight"), w);
    EXPECT_EQ(f.find("b/weight_scale"), f.find("a/weight_scale"));
    EXPECT_EQ(f.find("c/weight"), nullptr);
    EXPECT_EQ(f.toFloat(*f.find("a/bias")), (std::vector<float>{1.5f, -2}));
}

TEST(ModelFile, ConvertsHalfPrecisionValues) {
    EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(halfToFloat(0xC000), -2.0f);
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));  // smallest subnormal
    // Largest finite half: exponent bits 30 and a full mantissa give (2 - 2^-10) × 2^15.
    EXPECT_EQ(halfToFloat(0x7BFF), 65504.0f);
    EXPECT_TRUE(std::isinf(halfToFloat(0x7C00)));
    EXPECT_EQ(bfloat16ToFloat(0x3F80), 1.0f);
    // bfloat16 is the upper half of a float32: 0xC0A0 stands for 0xC0A00000, which is -1.25 × 4.
    EXPECT_EQ(bfloat16ToFloat(0xC0A0), -5.0f);
}

TEST(ModelFile, EveryTruncationIsAReadableError) {
    const std::vector<std::uint8_t> full = validFile().data;
    // Stops before full.size(), as the uncut file is valid; the longest cut lacks just the final
    // NUL of the alias target.
    for (std::size_t n = 0; n < full.size(); ++n) {
        std::vector<std::uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(n));
        EXPECT_THROW(ModelFile::parse(cut, "cut"), Error) << "length " << n;
    }
}

struct Broken {
    const char* name;
    Bytes bytes;
    // A fragment that must occur in the error text; the wording around it is free to change.
    const char* message;
};

TEST(ModelFile, RejectsMalformedFilesWithAReason) {
    std::vector<Broken> cases;
    cases.push_back({"old version", header(3).u32(0).u32(0), "unsupported binary version 3"});
    cases.push_back({"future version", header(7).u32(0).u32(0), "unsupported binary version 7"});
    {
        Bytes b;
        b.u32(6).u16(0);
        cases.push_back({"empty architecture name", b, "empty the architecture name"});
    }
    {
        Bytes b;
        b.u32(6).u16(4).raw("abcd", 4);
        cases.push_back({"unterminated string", b, "not NUL-terminated"});
    }
    cases.push_back({"huge variable count", header().u32(0xFFFFFFFF), "variable count larger"});
    {
        Bytes b = header();
        // Nine dimensions would need 36 bytes and 8 follow, so this message appears only if the
        // rank is refused before the dimensions are read.
        b.u32(1).str("x").u8(9).u32(0).u32(0);
        cases.push_back({"rank too high", b, "rank 9"});
    }
    {
        Bytes b = header();
        b.u32(1).str("x").u8(1).u32(2).u8(6).u32(8);
        cases.push_back({"unknown type", b, "unknown type 6"});
    }
    {
        Bytes b = header();
        // Three floats need 12 bytes; the record declares 8 and supplies 8, so only a comparison
        // with the shape can catch it.
        b.u32(1).str("x").u8(1).u32(3).u8(0).u32(8).raw("12345678", 8);
        cases.push_back({"size not matching shape", b, "size does not match"});
    }
    {
        Bytes b = header();
        // The shape has 2^48 elements; a product kept in 32 bits would wrap to 0 and agree with
        // the declared size of 0.
        b.u32(1).str("x").u8(3).u32(0x10000).u32(0x10000).u32(0x10000).u8(0).u32(0);
        cases.push_back({"shape overflow", b, "size does not match"});
    }
    {
        Bytes b = header();
        b.u32(1).str("x").u8(1).u32(1000).u8(1).u32(1000).raw("1234", 4);
        cases.push_back({"payload past the end", b, "runs past the end"});
    }
    {
        Bytes b = header();
        b.u32(2).floats("x", {1}, {1}).floats("x", {1}, {2}).u32(0);
        cases.push_back({"duplicate variable", b, "appears twice"});
    }
    {
        Bytes b = header();
        b.u32(1).floats("x", {1}, {1}).u32(1).str("y").str("missing");
        cases.push_back({"dangling alias", b, "points to nothing"});
    }
    {
        Bytes b = header();
        // Each alias names the other and there is no variable, so resolving them must end in an
        // error instead of looping.
        b.u32(0).u32(2).str("y").str("z").str("z").str("y");
        cases.push_back({"alias cycle", b, "points to nothing"});
    }
    {
        Bytes b = header();
        b.u32(0).u32(0).u8(0);
        cases.push_back({"trailing bytes", b, "after the alias table"});
    }
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ModelFile::parse(c.bytes.data, "model.bin");
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ModelFile, RandomDamageNeverCrashes) {
    const std::vector<std::uint8_t> full = validFile().data;
    std::mt19937 rng(7);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> bytes = full;
        // Overwrites one to three bytes; a drawn value may equal the old one and leave that byte
        // as it was.
        for (int flips = 1 + int(rng() % 3); flips > 0; --flips)
            bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        try {
            ModelFile f = ModelFile::parse(bytes, "damaged");
            // Converting each variable reads its payload, so a wrong size that got through parsing
            // is put to use here.
            for (const auto& [name, v] : f.variables()) (void)f.toFloat(v);
            ++accepted;
        } catch (const Error&) {
        }
    }
    // Payload bytes can change freely, so some damaged files are still well-formed.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 3000);
}

}  // namespace
}  // namespace quorvane::mt
