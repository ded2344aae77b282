#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include <QString>

#include "base/user_error.h"

namespace quorvane {

// A file that cannot be opened, is not a regular file, is in a format libsndfile does not read,
// is too long, holds samples that are not numbers, or fails while being read. what() is a
// readable Russian message (UTF-8) naming the file and the reason.
class AudioFileError : public UserError {
  public:
    using UserError::UserError;
};

// Reads a whole audio file (WAV, FLAC, Ogg Vorbis, Opus, MP3: whatever libsndfile reads) and
// converts it to the recognition format: 16 kHz, one channel (plain average of the file's
// channels), 32-bit float, full scale ±1.0.
class AudioFile {
  public:
    static constexpr double targetRate = 16000.0;
    // Lower sample rates are refused as malformed headers.
    static constexpr int minimumRate = 1000;
    // The longest file accepted: 4 hours, 230 400 000 samples (about 920 MB) at 16 kHz. Longer
    // files are refused from their header, before anything is decoded, so memory stays bounded
    // whatever a file claims.
    static constexpr std::size_t maxSamples = std::size_t{4} * 3600 * 16000;

    // Throws AudioFileError. Only regular files (after following links) are read; a FIFO or a
    // device is refused without waiting for it. Files of 2^32 frames or more, or longer than
    // maxSamples at 16 kHz, are refused, and so are samples that are NaN or infinite.
    static std::vector<float> load(const QString& path);

    // The same for a file held in memory (fuzzing, embedded sounds); it must convert to at most
    // `maxSamples` samples. Throws AudioFileError.
    static std::vector<float> decode(std::span<const std::byte> bytes,
                                     std::size_t maxSamples = AudioFile::maxSamples);

    // The most samples a file of `frames` frames at `sampleRate` may convert to: the exact
    // length plus 1024 samples of headroom.
    static std::size_t capacity(std::uint64_t frames, double sampleRate);
};

}  // namespace quorvane
