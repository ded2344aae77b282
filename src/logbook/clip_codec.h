#pragma once

#include <QByteArray>

#include <span>
#include <vector>

namespace quorvane::ClipCodec {

inline constexpr int sampleRate = 16000;
// The longest clip decode() returns (10 minutes); a damaged clip cannot claim more memory.
inline constexpr std::size_t maxSamples = std::size_t(sampleRate) * 600;

// 16 kHz mono float samples as a 16-bit FLAC stream (out-of-range samples are clipped).
QByteArray encode(std::span<const float> samples);

// The samples of a mono stream made by encode(). Empty when the data is not a readable mono
// sound file.
std::vector<float> decode(const QByteArray& flac);

}  // namespace quorvane::ClipCodec
