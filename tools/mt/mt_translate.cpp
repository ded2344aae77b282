// Translates text with one pack folder, for trying packs by hand:
//   mt_translate <pack folder> [--beam N] [--threads N] [text...]   (stdin when no text)

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "engine/mt/translator_model.h"

// Options and words are gathered first, then the model is loaded and one translation is run, each
// step timed on its own. The exit status is 2 without a pack folder, 1 on an engine error and 0 on
// success.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: mt_translate <pack folder> [--beam N] [--threads N] [text...]\n";
        return 2;
    }
    quorvane::mt::LoadOptions load;
    quorvane::mt::TranslateOptions options;
    std::string text;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Without a following value, a final --beam fails this test and ends up in the text to
        // translate.
        if (a == "--beam" && i + 1 < argc) {
            options.beamSize = std::atoi(argv[++i]);
        } else if (a == "--threads" && i + 1 < argc) {
            load.threads = std::atoi(argv[++i]);
        } else {
            text += (text.empty() ? "" : " ") + a;
        }
    }
    // Standard input is read to its end, line breaks included, and goes to the model in one call.
    if (text.empty())
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    try {
        auto t0 = std::chrono::steady_clock::now();
        auto model = quorvane::mt::TranslatorModel::load(argv[1], load);
        auto t1 = std::chrono::steady_clock::now();
        std::string out = model->translate(text, options);
        auto t2 = std::chrono::steady_clock::now();
        std::cout << out << "\n";
        // The timings go to stderr so that redirected stdout holds just the translation.
        std::cerr << "load " << std::chrono::duration<double, std::milli>(t1 - t0).count()
                  << " ms, translate " << std::chrono::duration<double, std::milli>(t2 - t1).count()
                  << " ms\n";
    } catch (const quorvane::mt::Error& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
