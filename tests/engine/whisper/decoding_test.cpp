/*
 * Checks decoding on small generated models whose words are fixed in advance: position:token pairs
 * passed with --steer make chosen tokens win at chosen decoder positions, and the other positions
 * are left to the model's nearly flat logits. Tests that care about fallback or silence look at
 * the attempts of one window through decodeFirstWindow, while the others compare the segments that
 * transcribe returns. The text helpers for compression ratio and UTF-8 are tested directly at the
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <thread>

#include "engine/whisper/generated_model.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/window_decoder.h"

namespace quorvane::whisper {
namespace {

// Decoder positions: the prompt [sot, language, transcribe, notimestamps] fills 0..3, so the
// logits read at position 3 give the first text token.
constexpr int kFirst = 3;

using testing::noise;

// Builds the value of --steer: {{3, 1000}, {4, 50257}} becomes "3:1000,4:50257". The position is
// the one whose logits are read, so the chosen token is fed at the position after it.
std::string steer(const std::vector<std::pair<int, int>>& pairs) {
    std::string s;
    for (auto [pos, tok] : pairs)
        s += (s.empty() ? "" : ",") + std::to_string(pos) + ":" + std::to_string(tok);
    return s;
}

std::shared_ptr<WhisperModel> load(const std::string& path) {
    return std::dynamic_pointer_cast<WhisperModel>(Model::load(path, {.threads = 2}));
}

// Goes around transcribe to expose the outcome itself, with all its attempts and the no-speech
// probability, which segments do not show in full. The mel window must be in the state before
// decode runs.
WindowOutcome decodeFirstWindow(const WhisperModel& m, const DecodeOptions& opt,
                                const std::vector<float>& audio) {
    const WindowDecoder dec(m.transformer(), m.vocabulary(), opt);
    const auto state = m.newState();
    m.mel(audio).window(0, kWindowFrames, state->mel.data());
    return dec.decode(*state, 0);
}

DecodeOptions english() {
    DecodeOptions o;
    o.language = "en";
    return o;
}

constexpr int kEot = 50257;

TEST(Decoding, SteeredModelDecodesGreedilyAtFirstAttempt) {
    // Positions 3 to 5 give the three text tokens and position 6 ends the text, so the end token
    // must show up neither in the text nor in the token list.
    const auto m = load(testing::tinyModel(
        "f16", {"--steer", steer({{3, 1000}, {4, 2000}, {5, 3000}, {6, kEot}})}));
    const auto segs = m->transcribe(noise(2.0), english());
    ASSERT_EQ(segs.size(), 1u);
    const auto& v = m->vocabulary();
    EXPECT_EQ(segs[0].text, std::string(v.tokenBytes(1000)) + std::string(v.tokenBytes(2000)) +
                                std::string(v.tokenBytes(3000)));
    EXPECT_EQ(segs[0].language, "en");
    EXPECT_EQ(segs[0].temperature, 0.0f);
    EXPECT_GT(segs[0].avgLogProb, -0.1f);
    // The segment names the tokens its text is made of, each with the clear winner's
    // probability.
    ASSERT_EQ(segs[0].tokens.size(), 3u);
    std::string joined;
    for (const DecodedToken& t : segs[0].tokens) {
        joined += t.bytes;
        EXPECT_GT(t.probability, 0.9f);
        EXPECT_LE(t.probability, 1.0f);
    }
    EXPECT_EQ(joined, segs[0].text);
}

TEST(Decoding, LowAverageLogProbFallsBackThroughEveryTemperature) {
    const auto m = load(testing::tinyModel("f16"));
    DecodeOptions opt = english();
    opt.maxTokens = 12;
    const auto o = decodeFirstWindow(*m, opt, noise(3.0));
    // Without steering no token stands out, so the average log-probability stays below -1 at each
    // temperature. The attempts therefore run through 0.0, 0.2, 0.4, 0.6, 0.8 and 1.0, which makes
    // six.
    ASSERT_EQ(o.attempts.size(), 6u);
    for (std::size_t i = 0; i < o.attempts.size(); ++i) {
        EXPECT_NEAR(o.attempts[i].temperature, 0.2 * static_cast<double>(i), 1e-6);
        EXPECT_LT(o.attempts[i].avgLogProb, -1.0f);
        EXPECT_LE(o.attempts[i].tokens.size(), 12u);
        for (int t : o.attempts[i].tokens) EXPECT_LT(t, kEot);  // no special token in the text
    }
    EXPECT_FALSE(o.silent);
    // When no attempt passes, the window still yields a segment, taken from the last attempt at
    // temperature 1.0.
    const auto seg = WindowDecoder(m->transformer(), m->vocabulary(), opt).segment(o);
    ASSERT_TRUE(seg);
    EXPECT_NEAR(seg->temperature, 1.0f, 1e-6);
}

TEST(Decoding, RepetitiveTextTriggersCompressionRatioFallback) {
    std::vector<std::pair<int, int>> same;
    // Token 1234 wins at positions 3 to 62 and the end token at 63. Sixty equal tokens compress
    // far beyond 2.4, while both log-probability checks below pass, so the ratio alone causes the
    // second attempt.
    for (int p = kFirst; p < kFirst + 60; ++p) same.emplace_back(p, 1234);
    same.emplace_back(kFirst + 60, kEot);
    const auto m = load(testing::tinyModel("f16", {"--steer", steer(same)}));
    const auto o = decodeFirstWindow(*m, english(), noise(2.0));
    ASSERT_GE(o.attempts.size(), 2u);
    EXPECT_GT(o.attempts[0].compressionRatio, 2.4f);
    EXPECT_GT(o.attempts[0].avgLogProb, -1.0f);
    EXPECT_GT(o.attempts[0].firstLogProb, -1.5f);
}

TEST(Decoding, UnsureFirstTokenTriggersFallback) {
    std::vector<std::pair<int, int>> rest;
    // Position 3 is left unsteered, so only the first token is a guess. Positions 4 to 42 get
    // distinct tokens, 688 to 4374, which keeps the compression ratio low. Over about 40 tokens a
    // first log-probability of -10 lowers the average by only about 0.25, so neither of the other
    // limits is reached.
    for (int p = kFirst + 1; p < kFirst + 40; ++p) rest.emplace_back(p, 300 + 97 * p);
    rest.emplace_back(kFirst + 40, kEot);
    const auto m = load(testing::tinyModel("f16", {"--steer", steer(rest)}));
    const auto o = decodeFirstWindow(*m, english(), noise(2.0));
    ASSERT_GE(o.attempts.size(), 2u);
    EXPECT_LT(o.attempts[0].firstLogProb, -1.5f);
    EXPECT_GT(o.attempts[0].avgLogProb, -1.0f);
    EXPECT_LT(o.attempts[0].compressionRatio, 2.4f);
}

TEST(Decoding, NoSpeechAtTheStartOfTranscriptDropsTheWindow) {
    const int noSpeech = 50362;
    // The no-speech probability is read at position 0, after the start token. The text positions
    // stay unsteered, so the text is also unsure, and silence needs both.
    const auto m = load(testing::tinyModel("f16", {"--steer", steer({{0, noSpeech}})}));
    const auto o = decodeFirstWindow(*m, english(), noise(2.0));
    EXPECT_GT(o.noSpeechProb, 0.5f);
    EXPECT_TRUE(o.silent);
    EXPECT_EQ(o.attempts.size(), 1u);  // a silent window is not decoded again
    EXPECT_TRUE(m->transcribe(noise(2.0), english()).empty());

    // A confident text is kept even when the no-speech probability is high.
    const auto sure = load(testing::tinyModel(
        "f16", {"--steer", steer({{0, noSpeech}, {3, 1000}, {4, 2000}, {5, kEot}})}));
    const auto kept = decodeFirstWindow(*sure, english(), noise(2.0));
    EXPECT_GT(kept.noSpeechProb, 0.5f);
    EXPECT_FALSE(kept.silent);
    EXPECT_EQ(sure->transcribe(noise(2.0), english()).size(), 1u);
}

TEST(Decoding, LanguageDetectionUsesOnlyTheModelsLanguages) {
    // Language slots start at 50259 with English, and the third one is German. Detection reads
    // position 0, the same logits that would predict the language token of the prompt.
    const int de = 50259 + 2;
    const auto m =
        load(testing::tinyModel("f16", {"--steer", steer({{0, de}, {3, 1000}, {4, kEot}})}));
    const auto segs = m->transcribe(noise(2.0), {});
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].language, "de");

    // On a 99-language model the hundredth slot is the translate token, not "yue".
    const int slot100 = 50259 + 99;
    // Token 50358 has the best logit at position 0 here, so a search over a hundred slots would
    // pick it. Detection has to stop after the model's own 99.
    const auto q =
        load(testing::tinyModel("f16", {"--steer", steer({{0, slot100}, {3, 1000}, {4, kEot}})}));
    const auto o = decodeFirstWindow(*q, {}, noise(2.0));
    EXPECT_NE(o.languageToken, slot100);
    EXPECT_TRUE(q->vocabulary().isLanguageToken(o.languageToken));
    EXPECT_NE(q->vocabulary().languageCode(o.languageToken), "yue");

    // English-only models have no language tokens and always report English.
    const auto en = load(
        testing::tinyModel("f16", {"--vocab", "51864", "--steer", steer({{1, 1000}, {2, 50256}})}));
    // The first text token is steered at position 1 instead of 3, because this prompt has no
    // language or task token. The end token is 50256 in this vocabulary, one lower than in the
    // multilingual one.
    const auto enSegs = en->transcribe(noise(2.0), {});
    ASSERT_EQ(enSegs.size(), 1u);
    EXPECT_EQ(enSegs[0].language, "en");
    EXPECT_EQ(enSegs[0].text, std::string(en->vocabulary().tokenBytes(1000)));
    DecodeOptions russian;
    russian.language = "ru";  // an English-only model can only transcribe English
    const auto forced = en->transcribe(noise(2.0), russian);
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0].language, "en");
}

TEST(Decoding, LongAudioIsDecodedAsConsecutiveWindows) {
    const auto m = load(testing::tinyModel("f16", {"--steer", steer({{3, 1000}, {4, kEot}})}));
    struct Case {
        double seconds;
        std::size_t windows;
    };
    // Each window says one token and so gives one segment. A rest shorter than 0.1 s is dropped:
    // 30.05 s leaves 800 samples after the first 480000 and stays at one window, while 30.1 s
    // leaves 1600 and gets a second.
    for (const Case c : {Case{0.09, 0}, Case{0.1, 1}, Case{30.0, 1}, Case{30.05, 1}, Case{30.1, 2},
                         Case{65.0, 3}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(m->transcribe(noise(c.seconds), english()).size(), c.windows);
    }
}

TEST(Decoding, SuppressBlankForbidsAnEmptyStart) {
    const auto m = load(testing::tinyModel("f16", {"--steer", steer({{3, kEot}})}));
    EXPECT_TRUE(m->transcribe(noise(1.0), english()).empty());
    DecodeOptions opt = english();
    opt.suppressBlank = true;
    // With a single attempt, the first token checked below comes from the greedy pass and not from
    // a sampled retry.
    opt.maxFallbacks = 0;
    opt.maxTokens = 3;
    const auto o = decodeFirstWindow(*m, opt, noise(1.0));
    ASSERT_EQ(o.attempts.size(), 1u);
    ASSERT_FALSE(o.attempts[0].tokens.empty());
    EXPECT_NE(o.attempts[0].tokens[0], 220);  // nor the single space
}

TEST(Decoding, SamplingIsReproducibleForASeed) {
    const auto m = load(testing::tinyModel("f16"));
    DecodeOptions opt = english();
    // Above temperature 0 tokens are drawn at random, so the seed matters. Flat logits make it
    // very unlikely that two seeds agree on all the tokens.
    opt.temperature = 1.0f;
    opt.maxFallbacks = 0;
    opt.maxTokens = 10;
    const auto a = decodeFirstWindow(*m, opt, noise(1.0));
    const auto b = decodeFirstWindow(*m, opt, noise(1.0));
    opt.seed = 99;
    const auto c = decodeFirstWindow(*m, opt, noise(1.0));
    EXPECT_EQ(a.attempts[0].tokens, b.attempts[0].tokens);
    EXPECT_NE(a.attempts[0].tokens, c.attempts[0].tokens);
}

TEST(Decoding, ConcurrentCallsMatchSerialOnes) {
    const auto m =
        load(testing::tinyModel("q8_0", {"--steer", steer({{3, 1000}, {4, 2000}, {5, kEot}})}));
    DecodeOptions opt = english();
    opt.maxTokens = 8;
    const auto a1 = noise(1.5, 1), a2 = noise(4.0, 2);
    // The serial results are the baseline. The threads then share one model but differ in audio
    // and options, and each writes only its own vector, which is read after both joins.
    const auto s1 = m->transcribe(a1, opt), s2 = m->transcribe(a2, {});
    std::vector<Segment> r1, r2;
    std::thread t1([&] { r1 = m->transcribe(a1, opt); });
    std::thread t2([&] { r2 = m->transcribe(a2, {}); });
    t1.join();
    t2.join();
    ASSERT_EQ(r1.size(), s1.size());
    ASSERT_EQ(r2.size(), s2.size());
    for (std::size_t i = 0; i < r1.size(); ++i) EXPECT_EQ(r1[i].text, s1[i].text);
    for (std::size_t i = 0; i < r2.size(); ++i) EXPECT_EQ(r2[i].text, s2[i].text);
}

TEST(Decoding, InvalidOptionsAreErrors) {
    const auto m = load(testing::tinyModel("f16"));
    DecodeOptions bad = english();
    bad.language = "xx";
    EXPECT_THROW(m->transcribe(noise(1.0), bad), Error);
    // Starting again from valid options leaves one bad field per case, so the error can only come
    // from that field.
    bad = english();
    bad.maxTokens = 0;
    EXPECT_THROW(m->transcribe(noise(1.0), bad), Error);
    bad = english();
    bad.topK = 0;
    EXPECT_THROW(m->transcribe(noise(1.0), bad), Error);
}

TEST(Decoding, CompressionRatioAndUtf8) {
    EXPECT_EQ(compressionRatio(""), 0.0f);
    // To pass 2.4, the 200 equal bytes must shrink to 83 or fewer.
    EXPECT_GT(compressionRatio(std::string(200, 'a')), 2.4f);
    EXPECT_LT(compressionRatio("the quick brown fox"), 1.2f);
    // D0 BF is a complete character and stays. The D1 after it lacks its second byte and becomes
    // U+FFFD, written EF BF BD.
    EXPECT_EQ(sanitizeUtf8("ok \xD0\xBF\xD1"), "ok \xD0\xBF\xEF\xBF\xBD");
    EXPECT_EQ(sanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

}  // namespace
}  // namespace quorvane::whisper
