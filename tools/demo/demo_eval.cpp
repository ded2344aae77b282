// Runs the program's engines over an evaluation set, for tools/demo/eval_demo.py:
//   demo_eval asr <ggml model file> <list> [--threads N] [--no-fallback] [--full-window]
//                 [--language CODE]
//       list: one "id<TAB>audio file" per line; prints "id<TAB>language<TAB>seconds<TAB>text"
//       --front-end passes each recording through the listening path's radio front end first
//       --words adds "<TAB>cleaned text<TAB>words": for each word of the transcriber's cleaned
//       text, space-separated, "F:" for a figure or "-:" for another word, then the
//       probabilities of its tokens joined by "/" (nothing after the colon: no tokens)
//   demo_eval mt <pack folder> <sentences> [--threads N]
//       prints one translation per input line
//   demo_eval alerts <texts>
//       prints the alert labels the program raises for each recognised text (one per line,
//       cleaned as the transcriber cleans it), comma-separated, or an empty line
// Recognition uses the decoding options of the program's transcriber (language detected, greedy
// with temperature fallback, 224 tokens per window, the window trimmed to the utterance);
// --no-fallback keeps the greedy result of every window (for comparisons with the training
// code), --full-window encodes all 30 s, --language decodes in that language instead of
// detecting it.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "adapters/transcriber.h"
#include "adapters/word_probabilities.h"
#include "audio/audio_file.h"
#include "audio/radio_front_end.h"
#include "engine/mt/translator_model.h"
#include "engine/whisper/whisper.h"
#include "language/alert_detector.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The recording as the recogniser gets it behind the front end: the front end's delay is
// taken off again, and a fresh front end per recording keeps the results independent.
std::vector<float> throughFrontEnd(const std::vector<float>& samples) {
    quorvane::RadioFrontEnd frontEnd;
    std::vector<float> in(samples);
    in.resize(samples.size() + quorvane::RadioFrontEnd::latency, 0.0f);
    std::vector<float> out(in.size());
    frontEnd.process(in, out);
    return {out.begin() + quorvane::RadioFrontEnd::latency, out.end()};
}

// The --words columns of one recognition.
std::string wordColumns(const std::vector<quorvane::whisper::Segment>& segments) {
    namespace WordConfidence = quorvane::WordConfidence;
    std::string joined;
    for (const auto& s : segments) joined += (joined.empty() ? "" : " ") + s.text;
    const QString text = quorvane::Transcriber::clean(QString::fromStdString(joined));
    const QStringList words = WordConfidence::words(text);
    const auto probabilities = WordConfidence::tokenProbabilities(text, segments);
    std::string out = '\t' + text.toStdString() + '\t';
    for (qsizetype w = 0; w < words.size(); ++w) {
        if (w > 0) out += ' ';
        out += WordConfidence::isFigure(words[w]) ? "F:" : "-:";
        if (probabilities.empty()) continue;
        const auto& p = probabilities[std::size_t(w)];
        for (std::size_t i = 0; i < p.size(); ++i) {
            out += (i ? "/" : "") + std::to_string(p[i]);
        }
    }
    return out;
}

int recognise(const std::string& model, const std::string& list, int threads, bool fallback,
              bool fullWindow, bool frontEnd, bool words, const std::optional<QString>& language) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto engine = quorvane::whisper::Model::load(model, {threads});
    std::cerr << "model loaded in " << seconds(t0) << " s\n";
    using Window = quorvane::Transcriber::Window;
    // The program's window for this file, unless --full-window asks for the whole 30 s.
    auto options = quorvane::Transcriber::decodeOptions(
        language, fullWindow ? Window::full
                             : quorvane::Transcriber::windowFor(QString::fromStdString(model)));
    if (!fallback) options.maxFallbacks = 0;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string id = line.substr(0, tab);
        auto samples = quorvane::AudioFile::load(QString::fromStdString(line.substr(tab + 1)));
        if (frontEnd) samples = throughFrontEnd(samples);
        const auto t1 = std::chrono::steady_clock::now();
        const auto segments = engine->transcribe(samples, options);
        const double took = seconds(t1);
        std::string text;
        for (const auto& s : segments) text += (text.empty() ? "" : " ") + s.text;
        for (char& c : text)
            if (c == '\t' || c == '\n') c = ' ';
        std::cout << id << '\t' << (segments.empty() ? "" : segments.front().language) << '\t'
                  << took << '\t' << text << (words ? wordColumns(segments) : std::string())
                  << std::endl;
    }
    return 0;
}

int translate(const std::string& pack, const std::string& file, int threads) {
    const auto model = quorvane::mt::TranslatorModel::load(pack, {threads});
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string out = model->translate(line);
        for (char& c : out)
            if (c == '\n') c = ' ';
        std::cout << out << std::endl;
    }
    return 0;
}

int alerts(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const QString text = quorvane::Transcriber::clean(QString::fromStdString(line));
        std::cout << quorvane::AlertDetector::detect({text}).join(',').toStdString() << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 && !(argc == 3 && std::string(argv[1]) == "alerts")) {
        std::cerr << "usage: demo_eval asr <model> <list> | mt <pack> <sentences> [--threads N]"
                     " | alerts <texts>\n";
        return 2;
    }
    const std::string mode = argv[1];
    int threads = 0;
    bool fallback = true;
    bool fullWindow = false;
    bool frontEnd = false;
    bool words = false;
    std::optional<QString> language;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        if (a == "--no-fallback") fallback = false;
        if (a == "--full-window") fullWindow = true;
        if (a == "--front-end") frontEnd = true;
        if (a == "--words") words = true;
        if (a == "--language" && i + 1 < argc) language = QString::fromUtf8(argv[++i]);
    }
    try {
        if (mode == "asr")
            return recognise(argv[2], argv[3], threads, fallback, fullWindow, frontEnd, words,
                             language);
        if (mode == "mt") return translate(argv[2], argv[3], threads);
        if (mode == "alerts") return alerts(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
}
