#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::whisper::reference {

// One line of clips.tsv: a clip of the reference-token test.
struct Clip {
    std::string name;
    std::string source;    // "espeak:<voice language>:<words per minute>" or "file:<path>"
    std::string language;  // Whisper code of the speech
    std::string text;      // what espeak-ng reads (empty for files)
};

// The clip list next to this file. Throws std::runtime_error on a malformed line.
std::vector<Clip> readClips(const std::filesystem::path& tsv);

// The clip's 16 kHz mono samples: espeak-ng's speech resampled by the program's resampler, or
// the repository file read as the program reads audio files. Throws std::runtime_error.
std::vector<float> renderClip(const Clip& clip, const std::filesystem::path& sourceDir);

}  // namespace quorvane::whisper::reference
