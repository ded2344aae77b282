// The engine against an independent float64 numpy reference (mt_reference.py) on small random
// models of both families: encoder output, teacher-forced log-probabilities, greedy output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/mt/generated_pack.h"
#include "engine/mt/pack_model.h"
#include "engine/mt/transformer.h"

namespace quorvane::mt {
namespace {

struct Case {
    const char* name;
    const char* arguments;
    double tolerance;
};

void writeFloats(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::string joinIds(const std::vector<int>& ids, const char* separator) {
    std::string s;
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? separator : "") + std::to_string(ids[i]);
    return s;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceComparison : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceComparison, EngineAgreesWithTheFloat64Reference) {
    const Case& c = GetParam();
    std::vector<std::string> arguments;
    std::string pack = testing::generatePack(std::string("reference-") + c.name, {c.arguments});
    PackModel model(pack, {.threads = 2});

    // Long enough for the encoder's batched (dequantize + sgemm) products.
    std::vector<int> source = model.sourceIds(
        "Mayday mayday mayday, this is the sailing vessel Blue Star, our position is five miles "
        "south of the harbour, we are taking water and need immediate assistance");
    ASSERT_GT(source.size(), 24u);
    std::vector<int> target;
    const int vocab = static_cast<int>(model.targetVocabulary().size());
    for (int i = 0; i < 9; ++i) target.push_back(3 + (i * 37 + 11) % (vocab - 3));

    const std::string prefix = pack + "/engine";
    writeFloats(prefix + ".enc", model.encode(source));
    writeFloats(prefix + ".logp", model.teacherForced(source, target));
    Hypothesis greedy = model.search(source, {.beamSize = 1, .maxDecodingLength = 20});
    std::ofstream(prefix + ".greedy") << joinIds(greedy.tokens, " ") << "\n";

    const double gap = 1e-3;
    std::string command =
        testing::pythonCommand() + " " +
        testing::quoted(std::string(QUORVANE_SOURCE_DIR) + "/tests/engine/mt/mt_reference.py") +
        " --pack " + testing::quoted(pack) + " --source " + joinIds(source, ",") + " --target " +
        joinIds(target, ",") + " --engine " + testing::quoted(prefix) + " --tolerance " +
        std::to_string(c.tolerance) + " --gap " + std::to_string(gap) + " --max-length 20";
    std::string output;
    int status = testing::runCommand(command, &output);
    EXPECT_EQ(status, 0) << output;
    std::cout << c.name << ": " << output;
    std::filesystem::remove_all(pack);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ReferenceComparison,
    ::testing::Values(
        Case{"prenorm_f32", "--family prenorm --dtype float32 --seed 8", 1e-4},
        Case{"postnorm_f32", "--family postnorm --dtype float32", 1e-4},
        Case{"prenorm_int8", "--family prenorm --dtype int8 --seed 2", 2e-2},
        Case{"postnorm_int8", "--family postnorm --dtype int8 --seed 3", 2e-2},
        Case{"separate_projection_gelu_tanh",
             "--dtype float32 --separate-projection --separate-source-embeddings --activation 1",
             1e-4},
        Case{"generated_positions_gelu_erf", "--family postnorm --no-position-table --activation 3",
             1e-4},
        Case{"float16_gelu_sigmoid", "--dtype float16 --activation 4 --seed 4", 1e-4},
        Case{"separate_vocabularies", "--separate-vocabularies --dtype int8 --seed 7", 2e-2},
        Case{"bfloat16", "--dtype bfloat16 --family postnorm --seed 6", 1e-4},
        Case{"int16_tanh", "--dtype int16 --activation 5 --seed 5", 1e-4},
        Case{"sigmoid_three_layers", "--activation 6 --enc-layers 3 --dec-layers 3 --heads 2",
             1e-4}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::mt
