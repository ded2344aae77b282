#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include <QString>

namespace quorvane {

// A file that cannot be opened, is in a format libsndfile does not read, is too long, or fails
// while being read. what() is a readable Russian message (UTF-8) naming the file and the reason.
class AudioFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a whole audio file (WAV, FLAC, Ogg Vorbis, Opus, MP3: whatever libsndfile reads) and
// converts it to the recognition format: 16 kHz, one channel (plain average of the file's
// channels), 32-bit float, full scale ±1.0.
class AudioFile {
  public:
    static constexpr double targetRate = 16000.0;
    // Lower sample rates are refused as malformed headers.
    static constexpr int minimumRate = 1000;

    // Throws AudioFileError. Files of 2^32 frames or more, or converting to 2^32 - 1 samples or
    // more, are refused: frame counts are 32-bit.
    static std::vector<float> load(const QString& path);

    // The same for a file held in memory (fuzzing, embedded sounds); it must convert to fewer
    // than `maxSamples` samples. Throws AudioFileError.
    static std::vector<float> decode(
        std::span<const std::byte> bytes,
        std::size_t maxSamples = std::numeric_limits<std::uint32_t>::max());

    // The most samples a file of `frames` frames at `sampleRate` may convert to: the exact
    // length plus 1024 samples of headroom.
    static std::size_t capacity(std::uint64_t frames, double sampleRate);
};

}  // namespace quorvane
