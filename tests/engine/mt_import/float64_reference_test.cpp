// The imported Marian pack (float32) against the independent float64 numpy forward pass of
// tests/engine/mt/mt_reference.py: encoder output, teacher-forced log-probabilities and greedy
// output, with every Marian part at once (the stored sinusoid table, the float embedding
// scale, swish, post-norm, the final logits bias, the zero start step, the tied projection).

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/mt/pack_model.h"
#include "engine/mt_import/marian_import.h"

namespace quorvane::mt_import {
namespace {

namespace fs = std::filesystem;

// The separator goes only between ids, so an empty list gives an empty string. The test uses
// spaces for the .greedy file and commas for command-line arguments.
std::string joined(const std::vector<int>& ids, const char* separator) {
    std::string s;
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? separator : "") + std::to_string(ids[i]);
    return s;
}

// Raw floats in the host's byte order, with no header or shape, so the reader must know the
// dimensions.
void writeFloats(const fs::path& path, const std::vector<float>& values) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()),
               std::streamsize(values.size() * sizeof(float)));
}

// Returns the command's exit code, or -1 if it could not be started or was ended by a signal.
// Error output is merged into the same text.
int run(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    // Reads until the pipe closes, so the command cannot block on a full pipe while pclose waits
    // for it.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImportedMarianPack, AgreesWithTheFloat64Reference) {
    const fs::path root = fs::path(QUORVANE_BINARY_DIR) / "test-data" / "mt_import" /
                          ("reference-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path pack = root / "pack";
    importMarian(QUORVANE_SOURCE_DIR "/tests/engine/mt_import/data/marian-tiny", pack.string(),
                 {.quantize = false, .fromCode = "en", .toCode = "ru", .repository = "x"});
    const mt::PackModel model(pack.string(), {.threads = 1});
    for (const char* text :
         {"MAYDAY, MAYDAY, MAYDAY. This is yacht Aurora, we are taking on water.",
          "Прошу разрешения на вход в марину."}) {
        SCOPED_TRACE(text);
        const std::vector<int> source = model.sourceIds(text);
        std::vector<int> target;
        const int vocab = int(model.targetVocabulary().size());
        // A fixed spread of ids from 2 to vocab - 1, so 0 and 1 never occur. With 288 entries, i =
        // 0 gives 13 and i = 8 gives 2 + 307 % 286 = 23.
        for (int i = 0; i < 9; ++i) target.push_back(2 + (i * 37 + 11) % (vocab - 2));
        // The script finds the three result files by this prefix. The second text overwrites those
        // of the first.
        const fs::path prefix = root / "engine";
        writeFloats(prefix.string() + ".enc", model.encode(source));
        writeFloats(prefix.string() + ".logp", model.teacherForced(source, target));
        const mt::Hypothesis greedy =
            model.search(source, {.beamSize = 1, .maxDecodingLength = 20});
        // The temporary stream closes here, so the file is complete before the script starts.
        std::ofstream(prefix.string() + ".greedy") << joined(greedy.tokens, " ") << "\n";
        std::string output;
        // The limit of 20 must match the one given to search() above. Paths are quoted for the
        // shell because they may contain spaces.
        const int status = run(
            std::string("OPENBLAS_NUM_THREADS=1 ") + QUORVANE_PYTHON + " '" + QUORVANE_SOURCE_DIR +
                "/tests/engine/mt/mt_reference.py' --pack '" + pack.string() + "' --source " +
                joined(source, ",") + " --target " + joined(target, ",") + " --engine '" +
                prefix.string() + "' --tolerance 1e-4 --gap 1e-3 --max-length 20",
            output);
        // The script makes the comparison and reports it through its exit code; its output
        // explains a failure.
        EXPECT_EQ(status, 0) << output;
        std::cout << output;
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvane::mt_import
