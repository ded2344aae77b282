// The engine against an independent float64 numpy reference (mt_reference.py) on small random
// models of both families: encoder output, teacher-forced log-probabilities, greedy output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iomanip>

#include "engine/mt/generated_pack.h"
#include "engine/mt/pack_model.h"
#include "engine/mt/transformer.h"

namespace quorvane::mt {
namespace {

struct Case {
    const char* name;
    const char* arguments;
    // Reaches mt_reference.py with the six decimals of std::to_string: 1e-4 arrives as 0.000100,
    // and a value below 5e-7 would arrive as zero.
    double tolerance;
};

// Writes raw float32 values in host byte order with no header, so a reader has to know the shape
// from elsewhere. The stream closes on return, before the script is started.
void writeFloats(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// {3, 7, 9} with "," gives "3,7,9"; the separator precedes all but the first id, and an empty list
// gives an empty string.
std::string joinIds(const std::vector<int>& ids, const char* separator) {
    std::string s;
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? separator : "") + std::to_string(ids[i]);
    return s;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceComparison : public ::testing::TestWithParam<Case> {};

// Runs one generated pack through encode, teacherForced and search, leaves the results as files in
// the pack folder and lets the Python script judge them. Its exit status is the verdict.
TEST_P(ReferenceComparison, EngineAgreesWithTheFloat64Reference) {
    const Case& c = GetParam();
    std::vector<std::string> arguments;
    // All options travel as one string, which generatePack appends unquoted for the shell to
    // split.
    std::string pack = testing::generatePack(std::string("reference-") + c.name, {c.arguments});
    PackModel model(pack, {.threads = 2});

    // Long enough for the encoder's batched (dequantize + sgemm) products.
    std::vector<int> source = model.sourceIds(
        "Mayday mayday mayday, this is the sailing vessel Blue Star, our position is five miles "
        "south of the harbour, we are taking water and need immediate assistance");
    ASSERT_GT(source.size(), 24u);
    std::vector<int> target;
    const int vocab = static_cast<int>(model.targetVocabulary().size());
    // Picks fixed ids from 3 to vocab - 1, so ids 0 to 2 never occur; vocab must exceed 3. With
    // vocab 60, i = 0 gives 3 + 11 = 14 and i = 2 gives 3 + 85 % 57 = 31.
    for (int i = 0; i < 9; ++i) target.push_back(3 + (i * 37 + 11) % (vocab - 3));

    const std::string prefix = pack + "/engine";
    writeFloats(prefix + ".enc", model.encode(source));
    writeFloats(prefix + ".logp", model.teacherForced(source, target));
    // The limit of 20 has to match --max-length in the command below, or the two greedy outputs
    // could stop at different lengths.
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
    // EXPECT rather than ASSERT lets the test go on to print the output and delete the pack after
    // a mismatch.
    EXPECT_EQ(status, 0) << output;
    std::cout << c.name << ": " << output;
    std::filesystem::remove_all(pack);
}

// int8 packs get a tolerance of 2e-2, the other storage types 1e-4. Each name ends up in both the
// test name and the pack folder, so it must be unique and use only letters, digits and
// underscores.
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

// Maritime messages of the length the radio brings, for the per-token comparisons.
const char* const kMessages[] = {
    "Mayday mayday mayday, this is the sailing vessel Blue Star, we are sinking",
    "Our position is five miles south of the harbour",
    "We are taking water and need immediate assistance",
    "Four persons on board, we are abandoning the boat to the life raft",
    "Pan pan, engine failure, we are drifting towards the rocks",
    "Request a tow to the marina, over",
    "Securite securite, gale warning for the coast, wind forty knots",
    "Fire on board, the crew is fighting the fire in the engine room",
    "Man over board, man over board, all vessels keep a sharp lookout",
    "Coast guard, this is motor yacht Sea Breeze, radio check on channel sixteen",
    "Say again, your signal is weak",
    "Roger, we copy, the helicopter is on its way",
    "We have an injured crew member and request medical assistance",
    "Our mast is broken and the sail is in the water",
    "Visibility less than one nautical mile in fog",
    "We are aground on the reef near the lighthouse",
    "The hull has a leak and the pump is not working",
    "Collision with a fishing boat, no one is injured",
    "We are at anchor and our anchor is dragging",
    "Latitude forty three degrees twelve minutes north",
    "Longitude sixteen degrees twenty minutes east",
    "The battery is flat and we have no fuel",
    "Please repeat the position of the buoy",
    "Received, we will stay on channel twelve, out",
};

// An int8 pack against the reference that quantizes activations per row as the int8 layers do
// (scale 127 / max|x|, rounding to nearest, exact integer sums): the log-probability of each
// token along the engine's own greedy outputs. Left over is float rounding, and activations
// that lie within float32 precision of a rounding boundary, which float32 and float64 may
// round to neighbouring steps: the reference tries both roundings of those (a handful per
// run) and keeps the closer one. A single step of difference anywhere else moves a tiny
// model's log-probabilities by ~1e-2, far above the limit.
TEST(Int8Reference, TokenLogProbabilitiesFollowTheInt8EmulatingReference) {
    std::string pack = testing::generatePack(
        "reference-int8-paths", {"--family prenorm --dtype int8 --seed 21 --eos-bias 2"});
    PackModel model(pack, {.threads = 2});
    const std::size_t vocab = model.targetVocabulary().size();
    const int eos = model.targetVocabulary().id("</s>");
    std::ofstream paths(pack + "/paths.txt");
    std::size_t tokens = 0;
    for (const char* message : kMessages) {
        std::vector<int> source = model.sourceIds(message);
        std::vector<int> output =
            model.search(source, {.beamSize = 1, .maxDecodingLength = 24}).tokens;
        // Called before eos is appended, yet read below with one row more than there are output
        // tokens: row t scores token t given those before it. Five tokens give six rows, the last
        // of them for eos.
        std::vector<float> logp = model.teacherForced(source, output);
        output.push_back(eos);
        // One line per message: source ids, output ids and log-probabilities, with semicolons
        // between the three.
        paths << joinIds(source, " ") << ";" << joinIds(output, " ") << ";";
        // Row t starts at t * vocab, so with vocab 100 token 17 at t = 2 is at 217. Nine
        // significant digits are enough to restore a float32 exactly.
        for (std::size_t t = 0; t < output.size(); ++t)
            paths << std::setprecision(9) << logp[t * vocab + std::size_t(output[t])] << " ";
        paths << "\n";
        tokens += output.size();
    }
    // The stream is still in scope, so it must be closed here for buffered lines to reach the file
    // before the script reads it.
    paths.close();
    // eos alone adds 24 over the 24 messages; exceeding 72 takes more than three tokens a message
    // on average, so a run of empty outputs can't pass.
    ASSERT_GT(tokens, 24u * 3);
    std::string command =
        testing::pythonCommand() + " " +
        testing::quoted(std::string(QUORVANE_SOURCE_DIR) + "/tests/engine/mt/mt_reference.py") +
        " --pack " + testing::quoted(pack) + " --int8-activations --paths " +
        testing::quoted(pack + "/paths.txt") + " --tie-window 3e-7 --mean-tolerance 4e-5";
    std::string output;
    int status = testing::runCommand(command, &output);
    EXPECT_EQ(status, 0) << output;
    std::cout << output;
    std::filesystem::remove_all(pack);
}

}  // namespace
}  // namespace quorvane::mt
