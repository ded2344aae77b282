/*
 * Tests how translations are searched for, using generated packs whose biases on </s> and <unk>
 * steer when a sentence ends and which tokens it gets. Each test generates packs under names of
 * its own, loads them into a PackModel, searches source ids or translates text, and removes the
 * pack directories at the end. Results are mostly held against a second route to the same answer:
 * beam scores against teacher forcing, batches against single searches, and concurrent calls
 * against serial ones. The parameterised tests repeat this for a prenorm and a postnorm model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/mt/generated_pack.h"
#include "engine/mt/pack_model.h"
#include "engine/mt/sentence_piece_tokenizer.h"
#include "engine/mt/transformer.h"

namespace quorvane::mt {
namespace {

namespace fs = std::filesystem;

const char* kMessage = "Mayday mayday, we are taking water near the reef";

// The score of a hypothesis recomputed by teacher forcing: checks that beam bookkeeping and
// the reordered caches give the same log-probabilities as a fresh pass over the tokens.
double rescore(const PackModel& model, const std::vector<int>& source, const Hypothesis& h,
               float penalty, bool ended) {
    const std::size_t vocab = model.targetVocabulary().size();
    // One row of log-probabilities over the vocabulary per position, laid end to end: with 100
    // entries, token 7 at position 2 is at 207. One more row follows the last token and holds the
    // odds of what comes next.
    std::vector<float> logp = model.teacherForced(source, h.tokens);
    double sum = 0;
    for (std::size_t t = 0; t < h.tokens.size(); ++t)
        sum += logp[t * vocab + std::size_t(h.tokens[t])];
    std::size_t length = h.tokens.size();
    // </s> is not among the tokens of a finished hypothesis, but it counts in both the score and
    // the length. A hypothesis cut off by the length limit has neither.
    if (ended) {
        sum += logp[h.tokens.size() * vocab + std::size_t(model.targetVocabulary().id("</s>"))];
        ++length;
    }
    // With a penalty of 0.2, a sum of -6 over 5 positions becomes -6 / 5^0.2, about -4.35. A
    // penalty of 0 would leave the sum as it is.
    return sum / std::pow(double(length), double(penalty));
}

// One model layout to test. The bias is text because it is passed on as an argument of the pack
// generator.
struct Family {
    const char* name;
    const char* eosBias;  // enough for most hypotheses to end within a few tokens
};

// GoogleTest finds this by argument lookup and prints the name; otherwise it would dump the
// struct's bytes.
void PrintTo(const Family& f, std::ostream* os) {
    *os << f.name;
}

class Decoding : public ::testing::TestWithParam<Family> {};

TEST_P(Decoding, BeamHypothesesScoreWhatTeacherForcingScores) {
    std::string pack =
        testing::generatePack(std::string("beam-") + GetParam().name,
                              {"--family", GetParam().name, "--eos-bias", GetParam().eosBias});
    PackModel model(pack, {.threads = 2});
    std::vector<int> source = model.sourceIds(kMessage);
    for (int beam : {1, 2, 4}) {
        SCOPED_TRACE(beam);
        TranslateOptions options{.beamSize = beam, .lengthPenalty = 0.2f, .maxDecodingLength = 40};
        Hypothesis h = model.search(source, options);
        ASSERT_FALSE(h.tokens.empty());
        // Fewer tokens than the limit of 40 means that the search stopped on </s>; at 40 the
        // hypothesis is taken as cut off, and rescoring leaves </s> out.
        const bool ended = h.tokens.size() < 40;
        EXPECT_NEAR(h.score, rescore(model, source, h, 0.2f, ended), 1e-3);
        ASSERT_EQ(h.alignment.size(), h.tokens.size());
        // The cast to an unsigned type makes a negative position huge, so this one comparison
        // checks both ends of the range.
        for (int a : h.alignment) EXPECT_LT(std::size_t(a), source.size());
    }
    // A wider beam never ends with a worse hypothesis than greedy search on these models.
    Hypothesis greedy = model.search(source, {.beamSize = 1, .maxDecodingLength = 40});
    Hypothesis wide = model.search(source, {.beamSize = 4, .maxDecodingLength = 40});
    // The small slack is for float rounding between the two searches.
    EXPECT_GE(wide.score, greedy.score - 1e-5);
    fs::remove_all(pack);
}

INSTANTIATE_TEST_SUITE_P(Families, Decoding,
                         ::testing::Values(Family{"prenorm", "2"}, Family{"postnorm", "3"}));

TEST_P(Decoding, ABatchGivesEachSentenceItsOwnResult) {
    std::string pack =
        testing::generatePack(std::string("batch-") + GetParam().name,
                              {"--family", GetParam().name, "--eos-bias", GetParam().eosBias});
    PackModel model(pack, {.threads = 2});
    // The sentences differ in length, so the batch has to hold sources of unequal size without one
    // affecting another.
    const std::vector<std::string> sentences = {
        kMessage, "Pan pan", "Securite securite, gale warning for the coast", "Say again?"};
    std::vector<std::vector<int>> sources;
    for (const auto& s : sentences) sources.push_back(model.sourceIds(s));
    for (int beam : {1, 4}) {
        SCOPED_TRACE(beam);
        TranslateOptions options{.beamSize = beam, .maxDecodingLength = 30};
        std::vector<Hypothesis> batch = model.searchBatch(sources, options);
        ASSERT_EQ(batch.size(), sources.size());
        std::set<std::size_t> lengths;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            Hypothesis alone = model.search(sources[i], options);
            EXPECT_EQ(batch[i].tokens, alone.tokens) << i;
            EXPECT_EQ(batch[i].alignment, alone.alignment) << i;
            EXPECT_NEAR(batch[i].score, alone.score, 1e-4) << i;
            lengths.insert(alone.tokens.size());
        }
        // With beam 4 the sentences end at different steps, so the batch shrinks on the way.
        if (beam == 4) {
            // Guards the test itself: with equal lengths throughout, the comparisons above would
            // pass without any sentence leaving the batch before the others.
            EXPECT_GT(lengths.size(), 1u);
        }
    }
    fs::remove_all(pack);
}

TEST(DecodingLimits, LengthAndFirstTokenRules) {
    // A huge </s> bias: every sentence stops right after the one token it must produce.
    std::string pack = testing::generatePack("limits", {"--eos-bias", "60"});
    PackModel model(pack, {.threads = 1});
    for (int beam : {1, 4}) {
        Hypothesis h = model.search(model.sourceIds(kMessage), {.beamSize = beam});
        EXPECT_EQ(h.tokens.size(), 1u);
    }
    // Three sentences and a second line: three translated pieces, one line break.
    std::string out = model.translate("Mayday. Fire on board!\nRepeat?");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(model.translate(""), "");
    // More sentences than one batch holds: every one is still translated, in order.
    std::string many;
    // Each piece ends in a space, the last one included, while the expected text has 39 spaces
    // between 40 translations: the trailing space must not reach the output.
    for (int i = 0; i < 40; ++i) many += "Mayday. ";
    std::string translated = model.translate(many);
    const std::string one = model.translate("Mayday.");
    std::string expected = one;
    for (int i = 1; i < 40; ++i) expected += " " + one;
    EXPECT_EQ(translated, expected);
    // Two lines of nothing but blanks give two empty translations, and the break between them is
    // kept.
    EXPECT_EQ(model.translate("   \n  "), "\n");
    fs::remove_all(pack);

    // The opposite bias keeps </s> from winning, so only the length limit can end the search.
    // Unfinished hypotheses must then still be returned, at exactly the limit.
    std::string open = testing::generatePack("limits-open", {"--eos-bias", "-60"});
    PackModel endless(open, {.threads = 1});
    for (int limit : {1, 7}) {
        Hypothesis h = endless.search(endless.sourceIds(kMessage),
                                      {.beamSize = 3, .maxDecodingLength = limit});
        EXPECT_EQ(h.tokens.size(), std::size_t(limit));
    }
    fs::remove_all(open);
}

TEST(DecodingUnknowns, UnknownTokensAreReplacedByTheMostAttendedSourcePiece) {
    std::string pack = testing::generatePack("unknowns", {"--unk-bias", "60"});
    PackModel model(pack, {.threads = 1});
    const std::string sentence = "Skipper injured, request helicopter";
    std::vector<int> source = model.sourceIds(sentence);
    TranslateOptions options{.beamSize = 2, .maxDecodingLength = 4, .replaceUnknowns = true};
    Hypothesis h = model.search(source, options);
    // The bias lets <unk> beat </s> as well, so the search runs to its limit of 4 tokens.
    ASSERT_EQ(h.tokens.size(), 4u);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < h.tokens.size(); ++i) {
        EXPECT_EQ(h.tokens[i], model.targetVocabulary().unkId());
        // Follows each output token back to its source: the alignment gives a position, the source
        // list gives the id there, and the source vocabulary gives its piece. If the alignment is
        // 2 and source[2] is 15, piece 15 is expected.
        expected.push_back(
            model.sourceVocabulary().token(std::size_t(source[std::size_t(h.alignment[i])])));
    }
    EXPECT_EQ(model.translate(sentence, options), SentencePieceTokenizer::detokenize(expected));
    options.replaceUnknowns = false;
    // <unk> carries no word-start mark, so the four are joined without spaces.
    EXPECT_EQ(model.translate(sentence, options), "<unk><unk><unk><unk>");
    fs::remove_all(pack);
}

TEST(DecodingThreads, ConcurrentCallsGiveTheSerialResults) {
    std::string pack = testing::generatePack("threads", {"--dtype", "int8", "--eos-bias", "1.5"});
    PackModel model(pack, {.threads = 2});
    const std::vector<std::string> texts = {kMessage, "Pan pan. Engine failure!",
                                            "Securite, gale warning", "Say again?"};
    std::vector<std::string> serial;
    for (const auto& t : texts) serial.push_back(model.translate(t));
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // the vector never moves under them.
    std::vector<std::string> parallel(texts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] { parallel[i] = model.translate(texts[i]); });
    // All threads must be joined before the results are compared, and before the model and the
    // texts they refer to go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(parallel, serial);
    fs::remove_all(pack);
}

}  // namespace
}  // namespace quorvane::mt
