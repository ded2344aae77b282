/*
 * Covers the speech output path in pieces: choosing a voice for a locale, turning a rate into
 * words per minute, collecting 16-bit blocks as float samples, and rendering text with espeak. The
 * choice is tested first on made-up voice lists, then on the voices installed on the machine, so
 * those later tests need espeak-ng's data to be present. The engine is one shared instance, and it
 * takes the voice and speed that the Speaker functions supply.
 */
#include "audio/espeak_engine.h"
#include "audio/speaker.h"
#include "audio/speech_collector.h"

#include <gtest/gtest.h>

#include <array>

using namespace quorvane;

namespace {

SpeechVoice voice(const char* name, const char* language, int quality) {
    return SpeechVoice{name, language, QString("test/") + name, quality};
}

}  // namespace

// The scores noted in the first case fit ten points per quality step plus five for a matching
// region. A region match therefore settles a tie, as in the second case where gb wins although
// listed last, but cannot make up for a lower quality.
TEST(SpeakerVoice, QualityBeatsRegionAndRegionDecidesWithinAQuality) {
    struct Case {
        const char* locale;
        QList<SpeechVoice> voices;
        const char* expected;  // nullptr: no voice
    };
    const Case cases[] = {
        // 20 (en-US enhanced) and 15 (en-GB default) lose to 30 (en-AU premium).
        {"en-GB",
         {voice("us", "en-US", 2), voice("gb", "en-GB", 1), voice("au", "en-AU", 3)},
         "au"},
        {"en-GB", {voice("us", "en-US", 1), voice("gb", "en-GB", 1)}, "gb"},
        // Equal scores: the first listed wins.
        {"en-GB", {voice("us", "en-US", 1), voice("au", "en-AU", 1)}, "us"},
        {"en-GB", {voice("au", "en-AU", 1), voice("us", "en-US", 1)}, "au"},
        // Locale spellings differ between callers and espeak.
        {"en_GB", {voice("us", "en-us", 1), voice("gb", "en-gb", 1)}, "gb"},
        {"ru-RU", {voice("en", "en", 1), voice("ru", "ru", 1)}, "ru"},
        // No voice with the language prefix: none, espeak's default speaks.
        {"xx-YY", {voice("us", "en-US", 1)}, nullptr},
        {"en-GB", {}, nullptr},
    };
    for (const Case& c : cases) {
        const auto best = Speaker::bestVoice(c.locale, c.voices);
        if (c.expected) {
            // Must stop the test on failure, because the next line dereferences the optional.
            ASSERT_TRUE(best) << c.locale;
            EXPECT_EQ(best->name, QString(c.expected)) << c.locale;
        } else {
            EXPECT_FALSE(best) << c.locale;
        }
    }
}

TEST(SpeakerVoice, InstalledVoicesCoverTheLanguagesWeSpeak) {
    const auto ru = Speaker::bestVoice("ru-RU");
    ASSERT_TRUE(ru) << "espeak-ng-data has no Russian voice";
    EXPECT_TRUE(ru->language.startsWith("ru"));
    const auto gb = Speaker().voiceFor("en-GB", Speaker::VoiceChoice::espeak);
    ASSERT_TRUE(gb);
    EXPECT_EQ(gb->language, QString("en-gb"));
    // An unknown language gives no voice even with the full installed list, rather than one of
    // another language.
    EXPECT_FALSE(Speaker::bestVoice("qq-QQ"));
}

TEST(SpeakerVoice, RateMapsMonotonicallyWithHalfAsNormalSpeed) {
    EXPECT_EQ(Speaker::wordsPerMinute(0.5f), 175);
    int previous = 0;
    for (float rate = 0.0f; rate <= 1.0f; rate += 0.05f) {
        const int wpm = Speaker::wordsPerMinute(rate);
        // Equal neighbours are allowed here because the result is held between 80 and 450; the
        // strict comparisons after the loop show that the middle of the range really rises.
        EXPECT_GE(wpm, previous) << rate;
        EXPECT_GE(wpm, 80);
        EXPECT_LE(wpm, 450);
        previous = wpm;
    }
    EXPECT_LT(Speaker::wordsPerMinute(0.3f), Speaker::wordsPerMinute(0.45f));
    EXPECT_LT(Speaker::wordsPerMinute(0.45f), Speaker::wordsPerMinute(0.6f));
}

// An empty block ends the collection, so the later block and the second ending through finish()
// must leave the three samples as they were. Samples are scaled by 1/32768: 16384 becomes 0.5 and
// -32768 exactly -1.
TEST(SpeechCollector, EndsExactlyOnceAndDropsWhatComesAfter) {
    SpeechCollector c;
    const std::array<std::int16_t, 3> block{16384, -32768, 0};
    c.add(block);
    EXPECT_FALSE(c.finished());
    c.add({});  // the end marker
    EXPECT_TRUE(c.finished());
    c.add(block);
    c.finish();
    const auto samples = c.take();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_FLOAT_EQ(samples[0], 0.5f);
    EXPECT_FLOAT_EQ(samples[1], -1.0f);
    EXPECT_FLOAT_EQ(samples[2], 0.0f);
}

TEST(EspeakEngine, RendersSpeechAndStopsWhenAsked) {
    EspeakEngine& engine = EspeakEngine::shared();
    ASSERT_EQ(engine.sampleRate(), 22050);
    const auto never = [] { return false; };
    const auto full = engine.render("Good morning, this is the motor yacht Aurora.",
                                    Speaker::bestVoice("en-GB"), "en-GB", 175, never);
    EXPECT_GT(full.size(), 22050u);  // over a second of speech
    float peak = 0;
    for (float s : full) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);

    // The callback lets the first query pass and asks to stop from the second on. If render
    // ignored it, part would be as long as full and the comparison with half would fail.
    int calls = 0;
    const auto part =
        engine.render("Good morning, this is the motor yacht Aurora.", Speaker::bestVoice("en-GB"),
                      "en-GB", 175, [&] { return ++calls > 1; });
    EXPECT_LT(part.size(), full.size() / 2);
    // A faster rate gives a shorter rendering.
    const auto fast = engine.render("Good morning, this is the motor yacht Aurora.",
                                    Speaker::bestVoice("en-GB"), "en-GB", 300, never);
    EXPECT_LT(fast.size(), full.size());
}
