#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <random>

#include "engine/whisper/generated_model.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/window_decoder.h"

namespace quorvane::whisper {
namespace {

namespace fs = std::filesystem;

// These ids belong to the 51865-token multilingual vocabulary that tinyModel gives by default;
// with 51866 tokens, for one, transcribe is 50360.
constexpr int kSot = 50258, kEn = 50259, kTranscribe = 50359, kNoTimestamps = 50363;
constexpr int kSteps = 8;  // teacher-forced decoder steps compared

// Reads 8-byte doubles in the host's byte order. A missing file gives an empty vector, which the
// callers' size checks turn into a failure.
std::vector<double> readDoubles(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<double> v;
    double d;
    while (in.read(reinterpret_cast<char*>(&d), sizeof d)) v.push_back(d);
    return v;
}

// Largest |a − b| over the largest |b|.
template <class A>
double relativeError(const A* a, const double* b, std::size_t n) {
    // With a = {1.2, -4} and b = {1, -4} the result is 0.2 / 4 = 0.05. Small values are thus
    // measured against the largest one, not against themselves. b needs at least one non-zero
    // value, as its largest magnitude is the divisor.
    double diff = 0, top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff = std::max(diff, std::abs(static_cast<double>(a[i]) - b[i]));
        top = std::max(top, std::abs(b[i]));
    }
    return diff / top;
}

// The samples go out as bare 32-bit floats without a header. The stream closes on return, so the
// file is complete before the reference script starts.
void writeAudio(const fs::path& file, const std::vector<float>& audio) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(audio.data()),
              static_cast<std::streamsize>(audio.size() * 4));
}

// Runs the float64 reference on dir/audio.f32 with the given options; its files go to dir.
int runReference(const std::string& model, const fs::path& dir, const std::string& options) {
    // options stands unquoted in the command so that the shell splits it into separate arguments.
    const std::string cmd =
        "OPENBLAS_NUM_THREADS=1 " + std::string(QUORVANE_PYTHON) + " " + QUORVANE_SOURCE_DIR +
        "/tests/engine/whisper/whisper_reference.py --model '" + model + "' --audio '" +
        (dir / "audio.f32").string() + "' " + options + " --out '" + dir.string() + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << cmd;
    return status;
}

// Compares the engine's greedy tokens with the reference's (dir/greedy.txt) up to the first
// step whose top-2 gap is within what both sides may be off by, or end-of-text, and the
// probability the engine gives each of them: a log-softmax moves by at most twice the largest
// logit error. Returns how many were compared.
int compareGreedy(const fs::path& dir, const Attempt& got, double tolerance) {
    std::ifstream greedy(dir / "greedy.txt");
    int refToken;
    double gap, top, logProb;
    int compared = 0;
    EXPECT_EQ(got.probabilities.size(), got.tokens.size());
    for (std::size_t i = 0; greedy >> refToken >> gap >> top >> logProb; ++i) {
        // Each side may be off by the tolerance: past an unclear step the sequences may part.
        if (gap <= 2 * tolerance * top) break;
        if (refToken == 50257) break;
        EXPECT_LT(i, got.tokens.size());
        if (i >= got.tokens.size() || i >= got.probabilities.size()) break;
        EXPECT_EQ(got.tokens[i], refToken) << "greedy step " << i;
        EXPECT_NEAR(std::log(static_cast<double>(got.probabilities[i])), logProb,
                    2 * tolerance * top)
            << "greedy step " << i;
        ++compared;
    }
    return compared;
}

struct Param {
    const char* type;
    double tolerance;
};

// GoogleTest finds this overload through the parameter's namespace and prints the type name
// instead of the raw bytes of the struct.
void PrintTo(const Param& p, std::ostream* os) {
    *os << p.type;
}

class Reference : public ::testing::TestWithParam<Param> {};

TEST_P(Reference, EngineMatchesFloat64Reference) {
    const Param p = GetParam();
    // Clear winners at some positions, near-flat logits at the others.
    const auto path =
        testing::tinyModel(p.type, {"--steer", "3:1000,4:2000,6:3000,8:4000", "--seed", "5"});
    const auto m = std::dynamic_pointer_cast<WhisperModel>(Model::load(path, {.threads = 2}));
    ASSERT_TRUE(m);
    const int S = m->info().nAudioState, V = m->info().nVocab, M = m->info().nMels;

    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(3 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 *
                                                      static_cast<double>(i) / 16000)) +
                   noise(gen);
    }
    const fs::path dir = fs::path(QUORVANE_BINARY_DIR) / "test-models" / "whisper" /
                         ("ref-" + std::string(p.type) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeAudio(dir / "audio.f32", audio);
    const std::vector<int> tokens{kSot, kEn,  kTranscribe, kNoTimestamps, 1000, 2000,
                                  77,   3000, 5555,        4000,          12,   300};
    std::string list;
    for (int t : tokens) list += (list.empty() ? "" : ",") + std::to_string(t);
    ASSERT_EQ(runReference(path, dir, "--tokens " + list + " --greedy " + std::to_string(kSteps)),
              0);

    // Front end.
    const auto refMel = readDoubles(dir / "mel.f64");
    ASSERT_EQ(refMel.size(), static_cast<std::size_t>(M) * kWindowFrames);
    const auto state = m->newState();
    m->mel(audio).window(0, kWindowFrames, state->mel.data());
    double melDiff = 0;
    for (std::size_t i = 0; i < refMel.size(); ++i) {
        melDiff = std::max(melDiff, std::abs(state->mel[i] - refMel[i]));
    }
    EXPECT_LE(melDiff, 1e-4);
    std::cout << p.type << ": mel max |d| " << melDiff;

    // Encoder.
    m->transformer().encode(*state);
    const auto refEnc = readDoubles(dir / "encoder.f64");
    ASSERT_EQ(refEnc.size(), static_cast<std::size_t>(1500) * static_cast<std::size_t>(S));
    const double encErr = relativeError(state->features.data(), refEnc.data(), refEnc.size());
    EXPECT_LE(encErr, p.tolerance);
    std::cout << ", encoder " << encErr;

    // Decoder, the prompt as one batch and then one token per step, as decoding runs.
    const auto refLogits = readDoubles(dir / "logits.f64");
    ASSERT_EQ(refLogits.size(), tokens.size() * static_cast<std::size_t>(V));
    const auto& tf = m->transformer();
    tf.decode(*state, std::span<const int>(tokens).first(4), 0, state->hidden.data());
    std::vector<float> logits(static_cast<std::size_t>(V));
    double worst = 0;
    for (int step = 0; step < kSteps; ++step) {
        const int pos = 3 + step;
        if (step > 0)
            tf.decode(*state,
                      std::span<const int>(tokens).subspan(static_cast<std::size_t>(pos), 1), pos,
                      state->hidden.data());
        const float* hidden =
            state->hidden.data() + (step == 0 ? 3 * static_cast<std::size_t>(S) : 0);
        tf.logits(hidden, logits.data());
        const double err = relativeError(
            logits.data(),
            refLogits.data() + static_cast<std::size_t>(pos) * static_cast<std::size_t>(V),
            static_cast<std::size_t>(V));
        EXPECT_LE(err, p.tolerance) << "decoder position " << pos;
        worst = std::max(worst, err);
    }
    std::cout << ", logits " << worst << "\n";

    // Greedy tokens agree wherever the reference's top-2 gap is clear.
    DecodeOptions opt;
    opt.language = "en";
    opt.maxFallbacks = 0;
    opt.maxTokens = kSteps;
    const WindowDecoder dec(tf, m->vocabulary(), opt);
    const auto outcome = dec.decode(*state, 0);
    const int compared = compareGreedy(dir, outcome.attempts.at(0), p.tolerance);
    EXPECT_GE(compared, 2);
    std::cout << p.type << ": greedy tokens compared " << compared << "\n";
    fs::remove_all(dir);
}

// The lambda at the end makes the weight type part of the test name, so a single type can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Types, Reference,
                         // Decoder steps with 4/5-bit weights use int8 activations.
                         ::testing::Values(Param{"f32", 1e-4}, Param{"f16", 2e-2},
                                           Param{"q8_0", 2e-2}, Param{"q4_1", 6e-2},
                                           Param{"q5_0", 6e-2}),
                         [](const auto& info) { return std::string(info.param.type); });

// Language detection and a clip whose length is no whole number of frames: the mel, the
// language chosen from the start token alone, and the greedy tokens after it, against the
// float64 reference (an unsteered model: near-flat logits, compared where the gap is clear).
TEST(ReferenceDetection, DetectedLanguageAndTranscriptMatchFloat64Reference) {
    constexpr double kTolerance = 1e-4;
    const auto path = testing::tinyModel("f32", {"--seed", "9"});
    const auto m = std::dynamic_pointer_cast<WhisperModel>(Model::load(path, {.threads = 2}));
    ASSERT_TRUE(m);
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(84857);
    for (auto& v : audio) v = noise(gen);
    const fs::path dir = fs::path(QUORVANE_BINARY_DIR) / "test-models" / "whisper" /
                         ("ref-detect-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeAudio(dir / "audio.f32", audio);
    ASSERT_EQ(runReference(path, dir,
                           "--tokens " + std::to_string(kSot) + " --detect-language --greedy " +
                               std::to_string(kSteps)),
              0);

    const auto state = m->newState();
    m->mel(audio).window(0, kWindowFrames, state->mel.data());
    const auto refMel = readDoubles(dir / "mel.f64");
    ASSERT_EQ(refMel.size(), state->mel.size());
    double melDiff = 0;
    for (std::size_t i = 0; i < refMel.size(); ++i)
        melDiff = std::max(melDiff, std::abs(state->mel[i] - refMel[i]));
    EXPECT_LE(melDiff, 1e-4);

    DecodeOptions opt;  // no language: detected
    opt.maxFallbacks = 0;
    opt.maxTokens = kSteps;
    const WindowDecoder dec(m->transformer(), m->vocabulary(), opt);
    const auto outcome = dec.decode(*state, 0);
    std::ifstream language(dir / "language.txt");
    int refLanguage, refSecond;
    double languageGap;
    ASSERT_TRUE(language >> refLanguage >> languageGap >> refSecond);
    ASSERT_GT(languageGap, 2 * kTolerance);
    EXPECT_EQ(outcome.languageToken, refLanguage);
    const int compared = compareGreedy(dir, outcome.attempts.at(0), kTolerance);
    EXPECT_GE(compared, 2);
    std::cout << "detected " << refLanguage << " (gap " << languageGap << "), mel max |d| "
              << melDiff << ", greedy tokens compared " << compared << "\n";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::whisper
