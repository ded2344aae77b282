// The safetensors reader: tensors as views into the file, conversion to float, and a table of
// damaged files that must be refused with a message naming what is wrong.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/formats/safetensors.h"
#include "engine/nn/half.h"

namespace quorvane::formats {
namespace {

// Builds a file image in memory: an 8-byte header length, the header text, then dataBytes of
// filler. Filler byte i is i * 7 + 1, so the data starts 1, 8, 15 and a test can recognise it
// without writing values of its own.
std::vector<std::byte> container(const std::string& header, std::size_t dataBytes,
                                 std::uint64_t declaredHeader = ~0ull) {
    std::vector<std::byte> out(8 + header.size() + dataBytes);
    // The default ~0ull means "declare the true length". Any other value is written as it stands,
    // which is how the damaged files lie about their header; ~0ull itself therefore cannot be
    // declared.
    const std::uint64_t n = declaredHeader == ~0ull ? header.size() : declaredHeader;
    // The length is copied in host byte order, while the format stores it little-endian, so these
    // images suit little-endian hosts.
    std::memcpy(out.data(), &n, 8);
    std::memcpy(out.data() + 8, header.data(), header.size());
    for (std::size_t i = 0; i < dataBytes; ++i) out[8 + header.size() + i] = std::byte(i * 7 + 1);
    return out;
}

// Overwrites filler with a value. The position counts from the start of the data section, as
// data_offsets do, and the caller must keep at + sizeof v within the data. T must match the
// tensor's stored width, since sizeof v bytes are written.
template <typename T>
void put(std::vector<std::byte>& file, std::size_t headerBytes, std::size_t at, T v) {
    // memcpy allows any alignment, which is needed because the header length shifts the data by an
    // arbitrary amount.
    std::memcpy(file.data() + 8 + headerBytes + at, &v, sizeof v);
}

TEST(Safetensors, ReadsTensorsInPlaceAndConvertsThem) {
    // The ranges follow each other without gaps: 16 + 6 + 4 + 8 + 4 + 0 = 38 bytes, the size
    // passed to container below. Changing a shape or dtype means moving the later offsets, that
    // size and the put calls too.
    const std::string header =
        R"({"__metadata__": {"format": "pt", "n": 3},)"
        R"( "w": {"dtype": "F32", "shape": [2, 2], "data_offsets": [0, 16]},)"
        R"( "h": {"dtype": "F16", "shape": [3], "data_offsets": [16, 22]},)"
        R"( "b": {"dtype": "BF16", "shape": [2], "data_offsets": [22, 26]},)"
        R"( "i": {"dtype": "I64", "shape": [1], "data_offsets": [26, 34]},)"
        R"( "s": {"dtype": "F32", "shape": [], "data_offsets": [34, 38]},)"
        R"( "e": {"dtype": "F32", "shape": [0, 5], "data_offsets": [38, 38]}})";
    std::vector<std::byte> bytes = container(header, 38);
    const std::size_t h = header.size();
    for (int i = 0; i < 4; ++i) put(bytes, h, 4 * i, 0.5f * float(i) - 1.0f);
    put(bytes, h, 16, nn::floatToHalf(1.5f));
    put(bytes, h, 18, nn::floatToHalf(-2.0f));
    // 65504 is the largest finite half, so this checks the top of the F16 range.
    put(bytes, h, 20, nn::floatToHalf(65504.0f));
    // BF16 is the upper half of a float32, so 0x3FC0 stands for 0x3FC00000. In 0xC120 the sign is
    // set, the exponent field is 130 (2^3) and the fraction gives 1.25, hence -10.
    put(bytes, h, 22, std::uint16_t{0x3FC0});  // 1.5
    put(bytes, h, 24, std::uint16_t{0xC120});  // -10
    put(bytes, h, 26, std::int64_t{-7});
    put(bytes, h, 34, 3.25f);

    const SafetensorsFile file = SafetensorsFile::parse(bytes, "model.safetensors");
    // The header has seven keys; __metadata__ is kept apart from the tensors.
    ASSERT_EQ(file.tensors().size(), 6u);
    EXPECT_EQ(file.metadata().at("format"), "pt");
    // A metadata value that is not a string is left out, and the file is still accepted.
    EXPECT_EQ(file.metadata().count("n"), 0u);

    const SafeTensor* w = file.find("w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->dtype, DType::F32);
    EXPECT_EQ(w->shape, (std::vector<std::int64_t>{2, 2}));
    // Because tensors point into the caller's buffer, bytes must outlive every use of file and w.
    EXPECT_EQ(w->bytes.data(), bytes.data() + 8 + h);  // a view, not a copy
    EXPECT_EQ(SafetensorsFile::toFloat(*w), (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f}));
    EXPECT_EQ(SafetensorsFile::toFloat(*file.find("h")),
              (std::vector<float>{1.5f, -2.0f, 65504.0f}));
    EXPECT_EQ(SafetensorsFile::toFloat(*file.find("b")), (std::vector<float>{1.5f, -10.0f}));
    EXPECT_EQ(SafetensorsFile::toFloat(*file.find("i")), (std::vector<float>{-7.0f}));
    // An empty shape is a scalar: the product over no dimensions is 1. A zero extent, as in "e",
    // gives 0 elements instead.
    EXPECT_EQ(file.find("s")->elements, 1u);
    EXPECT_EQ(SafetensorsFile::toFloat(*file.find("s")), (std::vector<float>{3.25f}));
    EXPECT_EQ(file.find("e")->elements, 0u);
    EXPECT_EQ(file.find("missing"), nullptr);
}

TEST(Safetensors, OpensAFileOnDisk) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "formats_open.safetensors";
    const std::string header = R"({"x": {"dtype": "U8", "shape": [3], "data_offsets": [0, 3]}})";
    const std::vector<std::byte> bytes = container(header, 3);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before open reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const SafetensorsFile file = SafetensorsFile::open(path);
    EXPECT_EQ(file.name(), "formats_open.safetensors");
    // These are the first three filler bytes, converted from U8.
    EXPECT_EQ(SafetensorsFile::toFloat(*file.find("x")), (std::vector<float>{1, 8, 15}));
    // Removing the file makes the second open fail, so the same path covers both outcomes.
    std::filesystem::remove(path);
    try {
        SafetensorsFile::open(path);
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("formats_open.safetensors: не удалось открыть файл"),
                  std::string::npos)
            << e.what();
    }
}

// Each case is parsed on its own and must throw an Error that starts with the file name and
// contains the expected text.
TEST(Safetensors, RefusesDamagedFiles) {
    // Wraps a field list into a header with the single tensor "t", so a case spells out just the
    // fields it damages.
    auto one = [](const std::string& fields) { return R"({"t": {)" + fields + "}}"; };
    // Consistent by itself: 2 * 3 elements of 4 bytes fill the 24 bytes. Cases reuse it with a
    // false header length or with 20 data bytes.
    const std::string good = R"("dtype": "F32", "shape": [2, 3], "data_offsets": [0, 24])";
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        // A fragment of the expected message, searched for as a substring.
        const char* message;
    };
    // Some numbers are chosen to catch wrapping arithmetic. The length ~0ull - 3 is 2^64 - 4, and
    // adding the 8-byte prefix would wrap to 4; 2^32 * 2^32 elements would wrap to 0. JSON errors
    // are reported as file positions: the 7-character header breaks at its end, and 8 + 7 = 15.
    // The oversized header is valid JSON, "{}" plus 4 MiB of spaces, so its length alone gets it
    // refused.
    std::vector<Case> cases = {
        {"shorter than the length field", std::vector<std::byte>(5), "файл короче 8 байт"},
        {"header longer than the file", container(one(good), 24, 1000),
         "длина заголовка 1000 байт больше файла"},
        {"header length near 2^64", container(one(good), 24, ~0ull - 3), "больше файла"},
        {"header not JSON", container("{\"t\": {", 24),
         "заголовок не в формате JSON (ошибка около байта 15)"},
        {"header a JSON array", container("[1, 2]", 0), "заголовок не является объектом JSON"},
        {"entry not an object", container(R"({"t": 5})", 0),
         "тензор «t»: описание не является объектом"},
        {"no dtype", container(one(R"("shape": [1], "data_offsets": [0, 4])"), 4),
         "тензор «t»: нет поля dtype"},
        {"no shape", container(one(R"("dtype": "F32", "data_offsets": [0, 4])"), 4),
         "нет поля shape"},
        {"no offsets", container(one(R"("dtype": "F32", "shape": [1])"), 4),
         "нет поля data_offsets"},
        {"unknown dtype",
         container(one(R"("dtype": "Q4", "shape": [1], "data_offsets": [0, 4])"), 4),
         "неизвестный тип данных «Q4»"},
        {"negative extent",
         container(one(R"("dtype": "F32", "shape": [-1], "data_offsets": [0, 4])"), 4),
         "размер измерения не является неотрицательным целым"},
        {"fractional extent",
         container(one(R"("dtype": "F32", "shape": [1.5], "data_offsets": [0, 4])"), 4),
         "размер измерения"},
        {"absurd rank",
         container(one(R"("dtype": "U8", "shape": [1,1,1,1,1,1,1,1,1], "data_offsets": [0, 1])"),
                   1),
         "слишком много измерений (9)"},
        {"element count overflows",
         container(
             one(R"("dtype": "F32", "shape": [4294967296, 4294967296], "data_offsets": [0, 4])"),
             4),
         "слишком много элементов"},
        {"size not elements × type size",
         container(one(R"("dtype": "F16", "shape": [2, 3], "data_offsets": [0, 24])"), 24),
         "данных 24 байт, а по форме и типу нужно 12"},
        {"offsets reversed",
         container(one(R"("dtype": "F32", "shape": [0], "data_offsets": [8, 0])"), 8),
         "неверные data_offsets"},
        {"one offset", container(one(R"("dtype": "F32", "shape": [1], "data_offsets": [4])"), 8),
         "data_offsets должно содержать два числа"},
        {"truncated data", container(one(good), 20), "данные выходят за конец файла"},
        {"offset past 2^53",
         container(
             one(R"("dtype": "U8", "shape": [1], "data_offsets": [9007199254740993, 9007199254740994])"),
             8),
         "неверные data_offsets"},
        {"overlapping tensors",
         container(R"({"a": {"dtype": "F32", "shape": [4], "data_offsets": [0, 16]},)"
                   R"( "b": {"dtype": "F32", "shape": [2], "data_offsets": [12, 20]}})",
                   20),
         "данные тензоров «a» и «b» перекрываются"},
        {"header too large to parse", container("{}" + std::string(4u << 20, ' '), 0),
         "заголовок длиной 4194306 байт слишком велик"},
        {"metadata not an object", container(R"({"__metadata__": [1]})", 0),
         "__metadata__ не является объектом"},
    };
    for (const Case& c : cases) {
        try {
            SafetensorsFile::parse(c.bytes, "model.safetensors");
            // ADD_FAILURE records the failure and carries on, so one accepted file does not hide
            // the results of later cases.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error& e) {
            const std::string message = e.what();
            // rfind with position 0 can match at the very start alone, which makes this a prefix
            // test.
            EXPECT_EQ(message.rfind("model.safetensors: ", 0), 0u) << c.what << ": " << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        }
    }
}

// Ranges are half-open: "a" ends at 8 exactly where "b" begins, and "z" at [4, 4) holds no bytes,
// so nothing overlaps.
TEST(Safetensors, AcceptsTouchingAndEmptyTensorsAtAnyOffset) {
    // Zero-size tensors may sit anywhere, even inside another tensor's range.
    const std::string header = R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},)"
                               R"( "z": {"dtype": "F32", "shape": [0], "data_offsets": [4, 4]},)"
                               R"( "b": {"dtype": "F32", "shape": [1], "data_offsets": [8, 12]}})";
    const std::vector<std::byte> bytes = container(header, 12);
    const SafetensorsFile file = SafetensorsFile::parse(bytes, "m");
    EXPECT_EQ(file.tensors().size(), 3u);
}

}  // namespace
}  // namespace quorvane::formats
