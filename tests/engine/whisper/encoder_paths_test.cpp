// The encoder's two ways through a window besides the default: integer products for quantized
// weights, and a window trimmed to the utterance. Both must leave what a steered model says
// unchanged; the integer products must stay close to the float path on an unsteered model.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/nn/ops.h"
#include "engine/whisper/generated_model.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/window_decoder.h"

namespace quorvane::whisper {
namespace {

constexpr int kEot = 50257;
const int kPrompt[4] = {50258, 50259, 50359, 50363};  // sot, en, transcribe, notimestamps

using testing::noise;

std::shared_ptr<WhisperModel> load(const std::string& path) {
    return std::dynamic_pointer_cast<WhisperModel>(Model::load(path, {.threads = 2}));
}

// Log-probabilities of `tokens` fed after the prompt (teacher forcing), on the given window.
std::vector<double> logProbs(WhisperModel& m, const std::vector<float>& audio,
                             const std::vector<int>& tokens) {
    const auto s = m.newState();
    m.mel(audio).window(0, kWindowFrames, s->mel.data());
    const Transformer& tf = m.transformer();
    const std::size_t S = std::size_t(m.info().nAudioState), V = std::size_t(m.info().nVocab);
    tf.encode(*s);
    tf.decode(*s, kPrompt, 0, s->hidden.data());
    tf.logits(s->hidden.data() + 3 * S, s->logits.data());
    std::vector<double> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        nn::logSoftmaxPortable(s->logits.data(), V);
        out.push_back(s->logits[std::size_t(tokens[i])]);
        const int one[1] = {tokens[i]};
        tf.decode(*s, one, 4 + int(i), s->hidden.data());
        tf.logits(s->hidden.data(), s->logits.data());
    }
    return out;
}

std::string greedyText(const WhisperModel& m, const std::vector<float>& audio, int tokens) {
    DecodeOptions opt;
    opt.language = "en";
    opt.maxFallbacks = 0;
    opt.maxTokens = tokens;
    const WindowDecoder dec(m.transformer(), m.vocabulary(), opt);
    const auto s = m.newState();
    m.mel(audio).window(0, kWindowFrames, s->mel.data());
    return dec.decode(*s, 0).attempts.at(0).text;
}

// Q8_0 is read in place, Q4_1 widened with its minimums (the kernel tests cover every type).
// Tolerances for the log-probabilities: Q8_0 decoder steps keep 15-bit activations, so the
// difference is the encoder's own, whose activations are bytes in two planes (measured 7e-5;
// 3.7e-4 with one plane); 4- and 5-bit decoder steps quantize their activations to 8 bits per
// block, where an encoder output moved by a little flips the rounding of some of them and
// moves log-probabilities by up to about 2.5e-2 on a model with flat logits (the float path
// itself is 1.1e-2 from the float64 reference there; measured 2e-2 with two planes, 3.4e-2
// with one).
TEST(IntegerProducts, SteeredTextIsUnchangedAndLogProbsStayClose) {
    const std::string steer = "3:1000,4:2000,5:3000,6:4000,7:5000,8:6000";
    for (const auto& [type, tolerance] :
         {std::pair<std::string, double>{"q8_0", 1e-3}, {"q4_1", 5e-2}}) {
        SCOPED_TRACE(type);
        const auto audio = noise(4.0);
        const auto steered = load(testing::tinyModel(type, {"--steer", steer}));
        // Bytes by default where the CPU has the VNNI dot products.
        ASSERT_EQ(steered->transformer().integerProducts(), Transformer::integersPay());
        steered->transformer().setIntegerProducts(false);
        const std::string floatText = greedyText(*steered, audio, 6);
        steered->transformer().setIntegerProducts(true);
        ASSERT_TRUE(steered->transformer().integerProducts());
        EXPECT_EQ(greedyText(*steered, audio, 6), floatText);

        // Unsteered: nearly flat logits, where any error shows. The tokens are the float path's
        // greedy choice.
        const auto plain = load(testing::tinyModel(type, {"--seed", "11"}));
        plain->transformer().setIntegerProducts(false);
        std::vector<int> tokens;
        {
            DecodeOptions opt;
            opt.language = "en";
            opt.maxFallbacks = 0;
            opt.maxTokens = 10;
            const WindowDecoder dec(plain->transformer(), plain->vocabulary(), opt);
            const auto s = plain->newState();
            plain->mel(audio).window(0, kWindowFrames, s->mel.data());
            tokens = dec.decode(*s, 0).attempts.at(0).tokens;
        }
        ASSERT_GE(tokens.size(), 8u);
        const auto floatLp = logProbs(*plain, audio, tokens);
        plain->transformer().setIntegerProducts(true);
        const auto integerLp = logProbs(*plain, audio, tokens);
        double worst = 0;
        for (std::size_t i = 0; i < tokens.size(); ++i)
            worst = std::max(worst, std::abs(integerLp[i] - floatLp[i]));
        EXPECT_LE(worst, tolerance);
        EXPECT_GT(worst, 0.0);  // the integer path really ran
        std::cout << type << ": integer products, largest log-probability difference " << worst
                  << " over " << tokens.size() << " tokens\n";
    }
    // A file with float encoder weights has no integer path.
    const auto f16 = load(testing::tinyModel("f16"));
    f16->transformer().setIntegerProducts(true);
    EXPECT_FALSE(f16->transformer().integerProducts());
}

// The trimmed window on utterances of several lengths (and a second, shorter window) says what
// the full window says on a steered model, and really encodes less: the no-speech probability,
// read through the cross-attention, moves.
TEST(TrimmedContext, SteeredTranscriptIsUnchanged) {
    const auto m = load(testing::tinyModel(
        "f16", {"--steer", "3:1000,4:2000,5:3000,6:4000,7:" + std::to_string(kEot)}));
    DecodeOptions full;
    full.language = "en";
    DecodeOptions trimmed = full;
    trimmed.trimAudioContext = true;
    for (double seconds : {0.5, 3.0, 5.0, 10.0, 29.0, 41.0}) {
        SCOPED_TRACE(seconds);
        const auto audio = noise(seconds, 3);
        const auto a = m->transcribe(audio, full);
        const auto b = m->transcribe(audio, trimmed);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].text, b[i].text);
            EXPECT_EQ(a[i].language, b[i].language);
            const std::size_t rest = audio.size() - std::min(audio.size(), i * 480000);
            if (encodedPositions(rest, true) < 1500)
                EXPECT_NE(a[i].noSpeechProb, b[i].noSpeechProb) << "window " << i;
            else
                EXPECT_EQ(a[i].noSpeechProb, b[i].noSpeechProb) << "window " << i;
        }
    }
}

TEST(TrimmedContext, PositionsFollowTheDocumentedRule) {
    struct Case {
        std::size_t samples;
        int positions;
    };
    for (const Case c :
         {Case{1, 64}, Case{4480, 64}, Case{4481, 128}, Case{48000, 256}, Case{80000, 320},
          Case{160000, 576}, Case{459200, 1500}, Case{480000, 1500}}) {
        EXPECT_EQ(encodedPositions(c.samples, true), c.positions) << c.samples;
        EXPECT_EQ(encodedPositions(c.samples, false), 1500);
    }
}

}  // namespace
}  // namespace quorvane::whisper
