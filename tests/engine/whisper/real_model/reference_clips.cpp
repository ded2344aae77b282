/*
 * Parses a tab-separated clip list and turns an entry into float samples. The prefix of the clip's
 * source picks the route: a "file:" path is joined to the source folder and loaded by AudioFile,
 * while "espeak:" text is synthesized and then resampled to AudioFile::targetRate. Any other
 * prefix throws.
 */
#include "reference_clips.h"

#include <QString>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "audio/audio_file.h"
#include "audio/espeak_engine.h"
#include "audio/resampler.h"

namespace quorvane::whisper::reference {

std::vector<Clip> readClips(const std::filesystem::path& tsv) {
    std::ifstream in(tsv);
    if (!in) throw std::runtime_error("cannot read " + tsv.string());
    std::vector<Clip> clips;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string f; std::getline(row, f, '\t');) fields.push_back(f);
        // std::getline yields no field after a trailing tab, so a row that ends with an empty text
        // splits into three fields, not four. The missing text is put back here; a row may also
        // leave out that last tab.
        if (fields.size() == 3) fields.emplace_back();
        if (fields.size() != 4) throw std::runtime_error("malformed clip line: " + line);
        clips.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return clips;
}

std::vector<float> renderClip(const Clip& clip, const std::filesystem::path& sourceDir) {
    if (clip.source.starts_with("file:")) {
        const auto path = sourceDir / clip.source.substr(5);
        return AudioFile::load(QString::fromStdString(path.string()));
    }
    if (!clip.source.starts_with("espeak:")) {
        throw std::runtime_error(clip.name + ": unknown source " + clip.source);
    }
    const std::string spec = clip.source.substr(7);
    // "espeak:en:150" leaves "en:150" here, which splits at index 2 into voice language "en" and
    // rate 150.
    const auto colon = spec.find(':');
    if (colon == std::string::npos) throw std::runtime_error(clip.name + ": no speech rate");
    const QString voiceLanguage = QString::fromStdString(spec.substr(0, colon));
    const int wordsPerMinute = std::stoi(spec.substr(colon + 1));

    EspeakEngine& espeak = EspeakEngine::shared();
    if (espeak.sampleRate() <= 0) throw std::runtime_error("espeak-ng is not available");
    const std::vector<float> speech =
        espeak.render(QString::fromStdString(clip.text), std::nullopt, voiceLanguage,
                      wordsPerMinute, [] { return false; });
    if (speech.empty()) throw std::runtime_error(clip.name + ": espeak-ng rendered nothing");
    Resampler resampler(espeak.sampleRate(), AudioFile::targetRate);
    std::vector<float> out;
    resampler.process(speech, out);
    // Must follow process(), to append the tail of the speech to the same buffer.
    resampler.flush(out);
    return out;
}

}  // namespace quorvane::whisper::reference
