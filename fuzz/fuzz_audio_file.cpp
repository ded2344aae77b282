// Audio files come from the user's disk: any byte string must decode or fail with
// AudioFileError, never crash, hang or allocate without bound.

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/audio_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto samples = quorvane::AudioFile::decode(std::as_bytes(std::span(data, size)));
        (void)samples;
    } catch (const quorvane::AudioFileError&) {
    }
    return 0;
}
