// Writes the clips of the reference-token test as raw little-endian float32 files
// (<out>/<name>.f32), so the reference tools decode exactly the samples the test decodes.
//   whisper_reference_clips <source dir> <out dir>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "reference_clips.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace quorvane::whisper::reference;
    if (argc != 3) {
        std::cerr << "usage: whisper_reference_clips <source dir> <out dir>\n";
        return 2;
    }
    try {
        const fs::path source = argv[1], out = argv[2];
        fs::create_directories(out);
        for (const Clip& clip : readClips(source / "tests/engine/whisper/real_model/clips.tsv")) {
            const std::vector<float> samples = renderClip(clip, source);
            std::ofstream file(out / (clip.name + ".f32"), std::ios::binary);
            file.write(reinterpret_cast<const char*>(samples.data()),
                       static_cast<std::streamsize>(samples.size() * sizeof(float)));
            if (!file) throw std::runtime_error("cannot write " + clip.name);
            std::cout << clip.name << '\t' << samples.size() << '\n';
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
