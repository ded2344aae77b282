#pragma once

#include <QString>

#include <string>

namespace quorvane::test {

// The id of a single-byte token in a generated vocabulary: GPT-2's byte order, the printable
// bytes first, then the others.
int gpt2ByteToken(unsigned char byte);

// The generator's --steer value that makes a model detect English and say `text`, byte by byte.
QString steerArgument(const std::string& text);

// A folder holding a tiny random-weight Whisper model (tools/whisper/make_model.py) whose
// decoder is steered to detect English and say `text`, byte by byte, whatever the audio.
// Made once per build tree; the file appears under its final name only when complete, so test
// processes that ask for the same model at once are harmless to each other.
QString steeredWhisperModel(const std::string& text);

}  // namespace quorvane::test
