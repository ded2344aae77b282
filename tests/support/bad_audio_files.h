#pragma once

// Audio files that lie or misbehave, for the tests of audio-file reading and of the self-test.
// Long files are sparse: they cost no disk space and take no time to write.

#include <QString>

#include <cstdint>
#include <vector>

namespace quorvane::testing {

// A 16-bit PCM WAV header over `dataBytes` bytes of (sparse) zeros.
QString writeSparseWav(const QString& path, int rate, int channels, std::uint32_t dataBytes);

// A one-second 16 kHz FLAC file whose header claims `frames` frames.
QString writeFlacClaiming(const QString& path, std::uint64_t frames);

// A mono 32-bit float WAV holding `samples` as they are (NaN and infinities included).
QString writeFloatWav(const QString& path, int rate, const std::vector<float>& samples);

}  // namespace quorvane::testing
