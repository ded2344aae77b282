/*
 * Reads a tensor container without copying its data. open() maps a file and parse() takes bytes
 * from the caller; both hand them to parseHeader(), which checks the JSON header and fills
 * tensors_ and metadata_ or throws Error at the first defect. Each SafeTensor is a view into those
 * bytes, so it is usable only while the mapping or the caller's buffer lives. toFloat() is the
 * step that copies, widening or rounding the stored values to float32. The dtype table serves both
 * the header check and the size arithmetic.
 */
#include "engine/formats/safetensors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/formats/json_value.h"
#include "engine/nn/half.h"
#include "engine/nn/mapped_file.h"

namespace quorvane::formats {

// The header length and the values are copied out with memcpy and no byte swapping, which gives
// the right numbers only when the host has the file's byte order.
static_assert(std::endian::native == std::endian::little, "tensor data is read in place");

namespace {

struct DTypeInfo {
    DType type;
    std::string_view name;
    std::size_t bytes;
};

constexpr std::array<DTypeInfo, 10> kDTypes{{
    {DType::F64, "F64", 8},
    {DType::F32, "F32", 4},
    {DType::F16, "F16", 2},
    {DType::BF16, "BF16", 2},
    {DType::I64, "I64", 8},
    {DType::I32, "I32", 4},
    {DType::I16, "I16", 2},
    {DType::I8, "I8", 1},
    {DType::U8, "U8", 1},
    {DType::Bool, "BOOL", 1},
}};

const DTypeInfo& info(DType type) {
    for (const DTypeInfo& d : kDTypes)
        if (d.type == type) return d;
    // A value outside the enumerators is treated as F32. The index relies on F32 staying second in
    // kDTypes.
    return kDTypes[1];
}

// Copies through memcpy because a tensor may start at any byte offset, so src need not be aligned
// for T. Values a float cannot hold are rounded: the I64 value 16777217 becomes 16777216.
template <typename T>
void convert(const std::byte* src, float* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, src + i * sizeof(T), sizeof(T));
        dst[i] = static_cast<float>(v);
    }
}

[[noreturn]] void fail(const std::string& file, const std::string& why) {
    throw Error(file + ": " + why);
}

}  // namespace

std::string_view dtypeName(DType type) {
    return info(type).name;
}

std::size_t dtypeBytes(DType type) {
    return info(type).bytes;
}

std::optional<DType> dtypeFromName(std::string_view name) {
    for (const DTypeInfo& d : kDTypes)
        if (d.name == name) return d.type;
    return std::nullopt;
}

// These are defined here, where nn::MappedFile is a complete type, because unique_ptr needs that
// to delete it. A move hands over the same mapping object, so the byte views in tensors_ stay
// valid.
SafetensorsFile::SafetensorsFile(SafetensorsFile&&) noexcept = default;
SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&&) noexcept = default;
SafetensorsFile::~SafetensorsFile() = default;

SafetensorsFile SafetensorsFile::open(const std::filesystem::path& path, std::string name) {
    SafetensorsFile file;
    // Set before anything can fail, since the messages below and in parseHeader() start with
    // name_.
    file.name_ = name.empty() ? path.filename().string() : std::move(name);
    try {
        file.mapping_ = std::make_unique<nn::MappedFile>(path.string());
    } catch (const std::runtime_error& e) {
        throw Error(file.name_ + ": не удалось открыть файл (" + e.what() + ")");
    }
    file.parseHeader(file.mapping_->bytes());
    return file;
}

SafetensorsFile SafetensorsFile::parse(std::span<const std::byte> bytes, std::string name) {
    SafetensorsFile file;
    file.name_ = std::move(name);
    file.parseHeader(bytes);
    return file;
}

const SafeTensor* SafetensorsFile::find(const std::string& tensorName) const {
    auto it = tensors_.find(tensorName);
    return it == tensors_.end() ? nullptr : &it->second;
}

// The order of checks matters: the length is compared with the real size before the header is
// viewed, and the header limit is applied before JSON parsing allocates anything.
void SafetensorsFile::parseHeader(std::span<const std::byte> bytes) {
    auto fail = [this](const std::string& why) { formats::fail(name_, why); };
    if (bytes.size() < 8) fail("файл короче 8 байт длины заголовка, это не safetensors");
    std::uint64_t headerBytes = 0;
    std::memcpy(&headerBytes, bytes.data(), 8);
    // Cannot wrap, as at least 8 bytes are present. Comparing with the remainder also avoids
    // computing 8 + headerBytes, which would overflow for a length near 2^64.
    const std::uint64_t rest = bytes.size() - 8;
    if (headerBytes > rest)
        fail("длина заголовка " + std::to_string(headerBytes) + " байт больше файла (" +
             std::to_string(bytes.size()) + " байт): файл обрезан или испорчен");
    if (headerBytes > kMaxHeaderBytes)
        fail("заголовок длиной " + std::to_string(headerBytes) + " байт слишком велик");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + 8),
                                static_cast<std::size_t>(headerBytes));
    JsonValue doc;
    try {
        doc = JsonValue::parse(text, name_);
    } catch (const JsonError& e) {
        // The parser counts from the start of the JSON text, so 8 is added to give a position in
        // the file.
        fail("заголовок не в формате JSON (ошибка около байта " + std::to_string(8 + e.offset()) +
             ")");
    }
    if (!doc.isObject()) fail("заголовок не является объектом JSON");

    const std::span<const std::byte> data =
        bytes.subspan(8 + static_cast<std::size_t>(headerBytes));
    constexpr std::int64_t kMaxExtent = std::int64_t{1} << 53;
    for (const auto& [key, entry] : doc.members()) {
        if (key == "__metadata__") {
            if (!entry.isObject()) fail("__metadata__ не является объектом");
            for (const auto& [mk, mv] : entry.members())
                if (mv.isString()) metadata_[mk] = mv.string();
            continue;
        }
        const std::string where = "тензор «" + key + "»: ";
        if (!entry.isObject()) fail(where + "описание не является объектом");
        const JsonValue* dtype = entry.member("dtype");
        const JsonValue* shape = entry.member("shape");
        const JsonValue* offsets = entry.member("data_offsets");
        if (!dtype || !dtype->isString()) fail(where + "нет поля dtype");
        if (!shape || !shape->isArray()) fail(where + "нет поля shape");
        if (!offsets || !offsets->isArray()) fail(where + "нет поля data_offsets");
        SafeTensor t;
        t.name = key;
        const auto type = dtypeFromName(dtype->string());
        if (!type) fail(where + "неизвестный тип данных «" + dtype->string() + "»");
        t.dtype = *type;
        if (shape->items().size() > kMaxRank)
            fail(where + "слишком много измерений (" + std::to_string(shape->items().size()) + ")");
        // Starting at 1 gives a scalar, whose shape is empty, one element; a dimension of 0 makes
        // the count 0.
        std::uint64_t elements = 1;
        for (const JsonValue& dim : shape->items()) {
            const auto n = dim.integer(0, kMaxExtent);
            if (!n) fail(where + "размер измерения не является неотрицательным целым");
            t.shape.push_back(*n);
            // The builtin reports a product that wraps, and the second test caps the count at
            // 2^53. The byte size computed below depends on that cap to fit in 64 bits.
            if (__builtin_mul_overflow(elements, static_cast<std::uint64_t>(*n), &elements) ||
                elements > static_cast<std::uint64_t>(kMaxExtent))
                fail(where + "слишком много элементов");
        }
        t.elements = elements;
        if (offsets->items().size() != 2) fail(where + "data_offsets должно содержать два числа");
        const auto begin = offsets->items()[0].integer(0, kMaxExtent);
        const auto end = offsets->items()[1].integer(0, kMaxExtent);
        if (!begin || !end || *end < *begin) fail(where + "неверные data_offsets");
        // F32 with shape [2,3] needs 6 * 4 = 24 bytes, so offsets [100,124] match and [100,120]
        // are refused.
        const std::uint64_t expected = elements * dtypeBytes(t.dtype);  // < 2^56: no overflow
        const auto stored = static_cast<std::uint64_t>(*end - *begin);
        if (stored != expected)
            fail(where + "данных " + std::to_string(stored) + " байт, а по форме и типу нужно " +
                 std::to_string(expected));
        // begin is already known not to exceed end, so testing end alone keeps the subspan inside
        // data.
        if (static_cast<std::uint64_t>(*end) > data.size())
            fail(where + "данные выходят за конец файла (файл обрезан?)");
        t.bytes = data.subspan(static_cast<std::size_t>(*begin), static_cast<std::size_t>(stored));
        tensors_.emplace(key, std::move(t));
    }

    // Holds pointers to entries of tensors_, which gains no more entries from here on. Empty
    // tensors occupy no bytes and are left out.
    std::vector<const SafeTensor*> byOffset;
    byOffset.reserve(tensors_.size());
    for (const auto& [key, t] : tensors_)
        if (!t.bytes.empty()) byOffset.push_back(&t);
    std::sort(byOffset.begin(), byOffset.end(), [](const SafeTensor* a, const SafeTensor* b) {
        return a->bytes.data() < b->bytes.data();
    });
    // Comparing neighbours is enough: sorted by start, if two ranges overlap at all, some adjacent
    // pair does too. Ranges [0,8) and [8,12) pass, [0,8) and [4,12) fail; gaps are not reported.
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        const SafeTensor& prev = *byOffset[i - 1];
        if (byOffset[i]->bytes.data() < prev.bytes.data() + prev.bytes.size())
            fail("данные тензоров «" + prev.name + "» и «" + byOffset[i]->name + "» перекрываются");
    }
}

void SafetensorsFile::toFloat(const SafeTensor& tensor, std::span<float> out) {
    if (out.size() != tensor.elements)
        throw Error("тензор «" + tensor.name + "»: буфер не того размера");
    const std::byte* src = tensor.bytes.data();
    float* dst = out.data();
    const std::size_t n = out.size();
    switch (tensor.dtype) {
        case DType::F32:
            // An empty tensor may have null pointers on both sides, which memcpy must not be given
            // even for zero bytes.
            if (n) std::memcpy(dst, src, n * sizeof(float));
            return;
        case DType::F16:
            for (std::size_t i = 0; i < n; ++i) dst[i] = nn::loadHalf(src + 2 * i);
            return;
        case DType::BF16:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t h;
                std::memcpy(&h, src + 2 * i, 2);
                // BF16 is the upper half of a float32, so the shift restores it exactly: 0x3F80
                // becomes 0x3F800000, which is 1.0.
                const std::uint32_t bits = std::uint32_t{h} << 16;
                std::memcpy(dst + i, &bits, 4);
            }
            return;
        case DType::F64:
            return convert<double>(src, dst, n);
        case DType::I64:
            return convert<std::int64_t>(src, dst, n);
        case DType::I32:
            return convert<std::int32_t>(src, dst, n);
        case DType::I16:
            return convert<std::int16_t>(src, dst, n);
        case DType::I8:
            return convert<std::int8_t>(src, dst, n);
        case DType::U8:
            return convert<std::uint8_t>(src, dst, n);
        case DType::Bool:
            for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] != std::byte{0} ? 1.0f : 0.0f;
            return;
    }
}

std::vector<float> SafetensorsFile::toFloat(const SafeTensor& tensor) {
    // Sized from the tensor, so the size check in the other overload holds.
    std::vector<float> out(static_cast<std::size_t>(tensor.elements));
    toFloat(tensor, out);
    return out;
}

}  // namespace quorvane::formats
