// mt_import: a Marian checkpoint folder (Hugging Face layout) in, a language pack out.
//   mt_import <checkpoint folder> <pack folder> --from en --to ru [--float32]
//             [--weights safetensors|pytorch] [--repository NAME] [--archive FILE.argosmodel]

#include <cstring>
#include <iostream>
#include <string>

#include "engine/mt_import/marian_import.h"

// Parses the arguments, writes the pack folder and, when asked, an archive of it. Status 2 means a
// bad command line, 1 a failed import or archive, 0 success.
int main(int argc, char** argv) {
    using namespace quorvane::mt_import;
    ImportOptions options;
    std::string archive;
    std::string positional[2];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop on: for --from at index 1
        // it returns argument 2, and the loop resumes at 3. The next argument is taken as it
        // stands, even if it begins with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--from")
            options.fromCode = value();
        else if (a == "--to")
            options.toCode = value();
        else if (a == "--float32")
            options.quantize = false;
        else if (a == "--repository")
            options.repository = value();
        else if (a == "--archive")
            archive = value();
        else if (a == "--weights") {
            const std::string w = value();
            options.weights = w == "pytorch" ? WeightsFile::pytorch : WeightsFile::safetensors;
        } else if (count < 2)
            positional[count++] = a;
        else {
            std::cerr << "unexpected argument " << a << "\n";
            return 2;
        }
    }
    if (count != 2 || options.fromCode.empty() || options.toCode.empty()) {
        std::cerr << "usage: mt_import <checkpoint> <pack> --from CODE --to CODE [--float32] "
                     "[--weights safetensors|pytorch] [--repository NAME] [--archive FILE]\n";
        return 2;
    }
    try {
        importMarian(positional[0], positional[1], options);
        // Must follow the import, as it works on the finished pack folder. Codes en and ru give
        // the name translate-en_ru. If this step throws, the status is 1 but the folder stays,
        // since nothing here removes it.
        if (!archive.empty())
            writePackArchive(positional[1], archive,
                             "translate-" + options.fromCode + "_" + options.toCode);
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
    std::cout << "pack: " << positional[1] << "\n";
    return 0;
}
