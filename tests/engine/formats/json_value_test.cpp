// The JSON reader shared by the model-file readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/formats/json_value.h"

namespace quorvane::formats {
namespace {

// One document exercises each value kind the reader returns, along with escapes, an empty object
// and a lookup that finds nothing.
TEST(JsonValue, ParsesDocuments) {
    JsonValue v = JsonValue::parse(
        R"( {"a": [1, -2.5e1, true, false, null], "s": "x\u2581\n\"\\\/", "e": {}, )"
        R"("pair": "\ud83d\ude00", "a2": []} )",
        "test");
    ASSERT_TRUE(v.isObject());
    const auto& a = v.member("a")->items();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].number(), 1);
    EXPECT_EQ(a[1].number(), -25);
    EXPECT_TRUE(a[2].boolean());
    EXPECT_FALSE(a[3].boolean());
    EXPECT_TRUE(a[4].isNull());
    EXPECT_EQ(v.member("s")->string(), "x\xE2\x96\x81\n\"\\/");
    // Two surrogate escapes form one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(v.member("pair")->string(), "\xF0\x9F\x98\x80");
    EXPECT_TRUE(v.member("e")->isObject());
    EXPECT_EQ(v.member("missing"), nullptr);
}

TEST(JsonValue, RejectsMalformedDocuments) {
    // The escapes here are C++ ones, so "a\tb" hands the parser a real tab inside a string. A
    // surrogate half without its partner is refused from either side, and so is text left over
    // after a complete value.
    const std::vector<std::string> bad = {
        "",       "[",       "[1,]",      "{\"a\" 1}",   "{\"a\":1,}",
        "\"open", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
        "tru",    "[1] 2",   "-",         "\"a\tb\"",    std::string(100, '['),
    };
    for (const std::string& text : bad)
        EXPECT_THROW(JsonValue::parse(text, "bad"), JsonError) << text;
}

TEST(JsonValue, ReportsWhereTheTextBreaks) {
    try {
        JsonValue::parse("{\"a\": [1, 2,, 3]}", "config.json");
        FAIL() << "no exception";
    } catch (const JsonError& e) {
        // Offsets count from 0: the bracket is byte 6, the digit 2 is byte 10, and the commas are
        // bytes 11 and 12.
        EXPECT_EQ(e.offset(), 12u);  // the second comma
        EXPECT_STREQ(e.what(), "config.json: invalid JSON at byte 12 (unexpected character)");
    }
}

TEST(JsonValue, ListsMembersAndReadsIntegers) {
    JsonValue v = JsonValue::parse(
        R"({"b": 2, "a": 1, "b": 3, "big": 9007199254740993, "half": 1.5, "neg": -4, "s": "7"})",
        "t");
    // Seven pairs are written, but "b" appears twice.
    ASSERT_EQ(v.members().size(), 6u);
    EXPECT_EQ(v.members().begin()->first, "a");
    EXPECT_EQ(v.member("b")->integer(0, 10), 3);  // a repeated key keeps its last value
    EXPECT_EQ(v.member("neg")->integer(-10, 10), -4);
    EXPECT_EQ(v.member("neg")->integer(0, 10), std::nullopt);
    EXPECT_EQ(v.member("a")->integer(2, 10), std::nullopt);
    EXPECT_EQ(v.member("half")->integer(0, 10), std::nullopt);
    EXPECT_EQ(v.member("s")->integer(0, 10), std::nullopt);
    // 2^53 + 1 fits the bounds given here, so the refusal comes from its size: a double cannot
    // hold it exactly.
    EXPECT_EQ(v.member("big")->integer(0, std::int64_t{1} << 62), std::nullopt);  // above 2^53
    EXPECT_TRUE(JsonValue::parse("[]", "t").members().empty());
}

}  // namespace
}  // namespace quorvane::formats
