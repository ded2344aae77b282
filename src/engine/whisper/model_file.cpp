/*
 * Parses a ggml Whisper model file in one forward pass inside the ModelFile constructor. A Cursor
 * walks the mapped bytes through the magic number, hyper-parameters, mel filter bank, vocabulary
 * and tensor records, in that fixed order, since each section's position depends on the length of
 * the one before. Filters and vocabulary are copied into vectors, while tensor records keep
 * pointers into the mapping and so are valid only as long as the mapping is. The first
 * inconsistency throws, so a constructed object has passed every check here.
 */
#include "engine/whisper/model_file.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/whisper/whisper.h"

namespace quorvane::whisper {

namespace {

// Compared as a native 32-bit integer; like every other number in the file it is copied without
// byte swapping.
constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr int kMaxNameBytes = 512;

// Sequential reader over the mapped bytes; every read is bounds-checked.
class Cursor {
  public:
    // Keeps a reference to path, so the string must outlive the cursor; the constructor of
    // ModelFile passes its own member.
    Cursor(std::span<const std::byte> bytes, const std::string& path)
        : bytes_(bytes), path_(path) {}

    std::uint64_t offset() const { return pos_; }
    std::uint64_t remaining() const { return bytes_.size() - pos_; }

    [[noreturn]] void fail(const std::string& what) const {
        throw Error("model file " + path_ + ": " + what);
    }

    // Returns the current position and advances past n bytes. Comparing n with remaining() avoids
    // the sum pos_ + n, which could wrap for a huge n; pos_ never passes the end, so remaining()
    // cannot underflow. Asking for 0 bytes is valid even at the end.
    const std::byte* take(std::uint64_t n, const std::string& what) {
        if (n > remaining()) {
            fail("truncated: " + what + " needs " + std::to_string(n) + " bytes at offset " +
                 std::to_string(pos_) + " but only " + std::to_string(remaining()) + " remain");
        }
        const std::byte* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }

    std::int32_t i32(const std::string& what) {
        std::int32_t v;
        // Names and vocabulary entries of arbitrary length leave later integers unaligned, so the
        // value is copied rather than read through a cast pointer.
        std::memcpy(&v, take(4, what), 4);
        return v;
    }

  private:
    std::span<const std::byte> bytes_;
    const std::string& path_;
    std::uint64_t pos_ = 0;
};

// Throws at the first value out of range. The order matters in places: the state size is bounded
// before the text state is compared with it, and each head count is tested for at least 1 before
// it is used as a divisor.
void checkHyperParams(const HyperParams& hp, const Cursor& in) {
    auto require = [&](bool ok, const std::string& what) {
        if (!ok) in.fail("bad hyper-parameters: " + what);
    };
    require(hp.nVocab >= 51864 && hp.nVocab <= 51866,
            "n_vocab " + std::to_string(hp.nVocab) + " (expected 51864, 51865 or 51866)");
    require(hp.nAudioCtx == 1500,
            "n_audio_ctx " + std::to_string(hp.nAudioCtx) + " (30 s windows need 1500)");
    require(hp.nAudioState >= 1 && hp.nAudioState <= 8192,
            "n_audio_state " + std::to_string(hp.nAudioState));
    require(hp.nTextState == hp.nAudioState, "n_text_state " + std::to_string(hp.nTextState) +
                                                 " differs from n_audio_state " +
                                                 std::to_string(hp.nAudioState));
    require(hp.nAudioHead >= 1 && hp.nAudioState % hp.nAudioHead == 0,
            "n_audio_head " + std::to_string(hp.nAudioHead) + " does not divide the state");
    require(hp.nTextHead >= 1 && hp.nTextState % hp.nTextHead == 0,
            "n_text_head " + std::to_string(hp.nTextHead) + " does not divide the state");
    require(hp.nAudioLayer >= 1 && hp.nAudioLayer <= 256,
            "n_audio_layer " + std::to_string(hp.nAudioLayer));
    require(hp.nTextLayer >= 1 && hp.nTextLayer <= 256,
            "n_text_layer " + std::to_string(hp.nTextLayer));
    require(hp.nTextCtx >= 8 && hp.nTextCtx <= 8192, "n_text_ctx " + std::to_string(hp.nTextCtx));
    require(hp.nMels >= 1 && hp.nMels <= 512, "n_mels " + std::to_string(hp.nMels));
    require(hp.ftype >= 0, "ftype " + std::to_string(hp.ftype));
    // Only the last three digits select the type, so 2007 is treated as 7. The sign was checked
    // above, which keeps the remainder non-negative.
    const int main = hp.ftype % 1000;
    // The list below would reject these values as well; testing them first gives the more specific
    // message.
    require(main != 10 && main != 11 && main != 12 && main != 13 && main != 14,
            "ftype " + std::to_string(hp.ftype) + " (K-quant models are not supported)");
    require(main == 0 || main == 1 || main == 2 || main == 3 || main == 7 || main == 8 || main == 9,
            "unknown ftype " + std::to_string(hp.ftype));
}

// Multiplies extents with an overflow check against a generous bound (the file size limits
// the real value further).
bool checkedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    // The zero test guards the division. For a = b = 2^32 the quotient is 2^32 - 1, so b is too
    // large and out stays untouched. Both factors are passed by value, so out may be the same
    // variable as one of them.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
    out = a * b;
    return true;
}

}  // namespace

// The function-level try also covers the construction of file_, so a failure to open or map the
// file reaches the handler at the end.
ModelFile::ModelFile(const std::string& path) try : path_(path), file_(path) {
    Cursor in(file_.bytes(), path_);

    std::uint32_t magic;
    std::memcpy(&magic, in.take(4, "the magic number"), 4);
    if (magic != kMagic) in.fail("not a ggml Whisper model (bad magic number)");

    // The order of this list is the order of the fields in the file.
    std::int32_t* fields[] = {&hp_.nVocab,      &hp_.nAudioCtx, &hp_.nAudioState, &hp_.nAudioHead,
                              &hp_.nAudioLayer, &hp_.nTextCtx,  &hp_.nTextState,  &hp_.nTextHead,
                              &hp_.nTextLayer,  &hp_.nMels,     &hp_.ftype};
    for (auto* f : fields) *f = in.i32("the hyper-parameters");
    checkHyperParams(hp_, in);

    filterMels_ = in.i32("the mel filter header");
    filterBins_ = in.i32("the mel filter header");
    if (filterMels_ != hp_.nMels || filterBins_ != 201) {
        in.fail("mel filter bank is " + std::to_string(filterMels_) + " x " +
                std::to_string(filterBins_) + ", expected " + std::to_string(hp_.nMels) + " x 201");
    }
    // filterMels_ equals nMels here and so lies in 1 to 512, which keeps the products small: 80
    // bands give 16080 floats or 64320 bytes.
    const auto filterCount = static_cast<std::uint64_t>(filterMels_) * 201u;
    // Taken before the resize, so a truncated file fails without allocating.
    const std::byte* filterData = in.take(filterCount * 4, "the mel filter bank");
    filters_.resize(filterCount);
    std::memcpy(filters_.data(), filterData, filterCount * 4);

    const std::int32_t count = in.i32("the vocabulary size");
    if (count < 0 || count > hp_.nVocab) {
        in.fail("vocabulary holds " + std::to_string(count) + " entries but n_vocab is " +
                std::to_string(hp_.nVocab));
    }
    // Each entry has at least a 4-byte length, so a count that fails this test cannot fit and is
    // refused before memory is reserved.
    if (static_cast<std::uint64_t>(count) * 4 > in.remaining()) {
        in.fail("truncated: the vocabulary of " + std::to_string(count) + " entries");
    }
    vocab_.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t len;
        std::memcpy(&len, in.take(4, "vocabulary entry " + std::to_string(i)), 4);
        // len is unsigned, so a corrupt length shows up as a very large one and take() refuses it.
        // Zero gives an empty string that still holds its index.
        const std::byte* p = in.take(len, "vocabulary entry " + std::to_string(i));
        vocab_.emplace_back(reinterpret_cast<const char*>(p), len);
    }

    // Tensor records run to the end of the file.
    while (in.remaining() > 0) {
        // Saved before the header is read, so messages point at the start of the record.
        const std::uint64_t at = in.offset();
        const std::string where = "tensor record at offset " + std::to_string(at);
        const std::int32_t nDims = in.i32(where);
        const std::int32_t nameLen = in.i32(where);
        const std::int32_t typeId = in.i32(where);
        if (nDims < 0 || nDims > 4)
            in.fail(where + " has " + std::to_string(nDims) + " dimensions");
        if (nameLen < 1 || nameLen > kMaxNameBytes) {
            in.fail(where + " has a name of " + std::to_string(nameLen) + " bytes");
        }
        // An unknown id is reported only after the name has been read, so that the message can
        // name the tensor.
        const auto type = nn::tensorTypeFromId(typeId);
        TensorRecord rec{};
        rec.nDims = nDims;
        // With nDims = 0 the loop below is skipped and the record describes a single value.
        rec.ne = {1, 1, 1, 1};
        std::uint64_t elements = 1;
        for (int d = 0; d < nDims; ++d) {
            const std::int32_t e = in.i32(where);
            if (e < 1) in.fail(where + " has extent " + std::to_string(e));
            rec.ne[static_cast<std::size_t>(d)] = e;
            if (!checkedMul(elements, static_cast<std::uint64_t>(e), elements)) {
                in.fail(where + " is impossibly large");
            }
        }
        const std::byte* nameBytes = in.take(static_cast<std::uint64_t>(nameLen), where + " name");
        std::string name(reinterpret_cast<const char*>(nameBytes),
                         static_cast<std::size_t>(nameLen));
        if (!type) in.fail("tensor '" + name + "' has unknown type id " + std::to_string(typeId));
        rec.type = *type;
        const auto rowBytes = nn::storageBytes(rec.type, static_cast<std::uint64_t>(rec.ne[0]));
        if (!rowBytes) {
            in.fail("tensor '" + name + "' has a row of " + std::to_string(rec.ne[0]) +
                    " values, not a whole number of " + std::string(nn::tensorTypeName(rec.type)) +
                    " blocks");
        }
        // The division is exact and gives the number of rows: extents 384 x 51865 make 19916160
        // elements, hence 51865 rows of rowBytes each. Sizing by row matters because block types
        // need whole blocks in each row.
        if (!checkedMul(*rowBytes, elements / static_cast<std::uint64_t>(rec.ne[0]), rec.bytes)) {
            in.fail("tensor '" + name + "' is impossibly large");
        }
        rec.data = in.take(rec.bytes, "the data of tensor '" + name + "'");
        // emplace leaves an existing entry alone and reports false, which exposes duplicates.
        if (!tensors_.emplace(name, rec).second) in.fail("tensor '" + name + "' appears twice");
    }
} catch (const std::runtime_error& e) {
    // An Error already carries its message and passes unchanged; other runtime errors are
    // converted so callers can catch one type. The members are already destroyed here, so only e
    // may be used.
    if (dynamic_cast<const Error*>(&e)) throw;
    throw Error(e.what());
}

}  // namespace quorvane::whisper
