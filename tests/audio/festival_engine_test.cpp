/*
 * Tests speech made by the Festival engine and the choice that Speaker makes between Festival and
 * eSpeak. The first tests run the installed program and need its voices on the machine. The
 * decoder is then fed WAV bytes assembled by the helpers, so streamed and damaged headers can be
 * tried without a synthesiser. The last tests go from locale to voice to finished speech, and use
 * the sample rate to tell which engine spoke, also when Festival is absent or fails.
 */
#include "audio/festival_engine.h"
#include "audio/espeak_engine.h"
#include "audio/speaker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

using namespace quorvane;

namespace {

constexpr int festivalRate = 32000;  // the HTS voice's
const char* const sentence = "Coastguard, this is the sailing yacht Aurora, over.";

// Gives 0 for an empty vector, so a check for a peak above 0.1 fails on missing samples as it does
// on silence.
float peak(const std::vector<float>& samples) {
    float p = 0;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

// Waits for the asynchronous rendering, so tests can use the result directly. The ending is tight,
// which keeps the closing pause out of the measured length.
Speaker::Speech rendered(Speaker& speaker, const QString& text, const QString& locale,
                         Speaker::VoiceChoice choice = Speaker::VoiceChoice::best) {
    auto future = speaker.render(text, locale, 0.45f, Speaker::Ending::tight, choice);
    future.waitForFinished();
    return future.result();
}

// A festival whose program or voices are elsewhere than Debian puts them.
FestivalEngine festivalAt(const QString& program, const QString& voicesRoot) {
    return FestivalEngine(FestivalEngine::Paths{program, voicesRoot});
}

// A WAV file: a RIFF header, then the chunks as given.
std::string wav(const std::string& chunks) {
    std::string out = "RIFF";
    // The length is passed because the literal contains zero bytes, at which a plain C string
    // would end. The size field stays the same whatever chunks follow, so the expected results
    // cannot depend on it.
    out += std::string("\x24\0\0\0", 4);
    return out + "WAVE" + chunks;
}

// Writes the lowest byte first: le(32000, 2) gives 00 7D. The count must not exceed 4, as shifting
// a 32-bit value by 32 or more is undefined.
std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
    return out;
}

// The body is 16 bytes: format, channels, rate, bytes per second, bytes per frame and bits per
// sample. Mono 16-bit at 32000 Hz gives 64000 bytes per second and 2 per frame. Format 1 is
// integer PCM, 3 is floating point.
std::string fmt(int channels, int bits, std::uint32_t rate, int format = 1) {
    return "fmt " + le(16, 4) + le(format, 2) + le(channels, 2) + le(rate, 4) +
           le(rate * channels * bits / 8, 4) + le(channels * bits / 8, 2) + le(bits, 2);
}

std::string samples16(std::initializer_list<int> values) {
    std::string out;
    // The casts keep the two's complement pattern of negative values: -32768 becomes 0x8000 and is
    // written as 00 80.
    for (int v : values) out += le(std::uint32_t(std::uint16_t(std::int16_t(v))), 2);
    return out;
}

}  // namespace

TEST(FestivalEngine, RendersEnglishWithTheHtsVoiceAtItsRate) {
    const FestivalEngine festival;
    const QList<SpeechVoice> voices = festival.voices();
    // An assertion and not an expectation, because both voices are indexed below; the order,
    // English first, matters too.
    ASSERT_EQ(voices.size(), 2) << "festival, festvox-us-slt-hts or festvox-italp16k missing";
    EXPECT_EQ(voices[0].name, QString("cmu_us_slt_arctic_hts"));
    EXPECT_EQ(voices[1].name, QString("lp_diphone"));
    EXPECT_EQ(voices[0].engine, SpeechEngine::festival);

    const auto never = [] { return false; };
    const auto speech = festival.render(sentence, voices[0], 1.0, never);
    ASSERT_TRUE(speech);
    EXPECT_EQ(speech->sampleRate, festivalRate);
    EXPECT_GT(speech->samples.size(), std::size_t(festivalRate));  // over a second
    EXPECT_GT(peak(speech->samples), 0.1f);
    EXPECT_LE(peak(speech->samples), 1.0f);
    // The HTS engine's rate: faster speech is shorter.
    const auto fast = festival.render(sentence, voices[0], 1.5, never);
    ASSERT_TRUE(fast);
    // At 1.5 times the speed about two thirds of the length is expected; the bound of four fifths
    // leaves room for the engine's own timing.
    EXPECT_LT(fast->samples.size(), speech->samples.size() * 4 / 5);

    // The diphone voice: Italian with its accented letters, slower when asked.
    const QString italian = QStringLiteral("Qui è la barca a vela Aurora, passo.");
    const auto it = festival.render(italian, voices[1], 1.0, never);
    ASSERT_TRUE(it);
    EXPECT_GT(it->samples.size(), std::size_t(it->sampleRate));
    EXPECT_GT(peak(it->samples), 0.1f);
    // At 0.7 of the speed the speech should be about 1.4 times as long, so a bound of 1.2 is met
    // with some room.
    const auto slow = festival.render(italian, voices[1], 0.7, never);
    ASSERT_TRUE(slow);
    EXPECT_GT(slow->samples.size(), it->samples.size() * 6 / 5);

    // Asked to stop, the child is killed and nothing is answered.
    EXPECT_FALSE(festival.render(sentence, voices[0], 1.0, [] { return true; }));
    // Only Festival's own voices are rendered.
    EXPECT_FALSE(
        festival.render(sentence, SpeechVoice{"en-gb", "en-gb", "gmw/en-GB-x-rp", 1}, 1.0, never));
}

TEST(FestivalEngine, TheTextIsSpokenNeverEvaluated) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("evaluated");
    const FestivalEngine festival;
    ASSERT_FALSE(festival.voices().isEmpty());
    // Scheme that would create the marker file if festival evaluated it.
    const QString text = QStringLiteral("(system \"touch %1\") (fopen \"%1\" \"w\")").arg(marker);
    const auto speech = festival.render(text, festival.voices()[0], 1.0, [] { return false; });
    // Audible speech is required as well as the missing marker: a rendering that failed before
    // reading the text would leave no marker either.
    ASSERT_TRUE(speech);
    EXPECT_GT(peak(speech->samples), 0.1f);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(FestivalEngine, DecodesWhatText2waveWritesAndRefusesTheRest) {
    struct Case {
        const char* what;
        std::string bytes;
        int rate;           // 0: refused
        std::size_t count;  // samples
    };
    // Samples are scaled by 1/32768, so the first two come out as 0.5 and -1.0, the values checked
    // for each accepted case.
    const std::string three = samples16({16384, -32768, 0});
    // A data length of 0 or past the end means all that is left: 6 bytes, 3 samples, with an odd
    // last byte dropped. A length of 4 stops after 2 samples. The 3-byte LIST chunk is followed by
    // a padding byte, since RIFF chunks start at even offsets; without skipping it the next name
    // would be read one byte off. The length 0xfffffff0 is large enough to wrap a 32-bit position
    // and must be refused.
    const Case cases[] = {
        // Written to a pipe: the data length stays 0, the data runs to the end.
        {"streamed", wav(fmt(1, 16, 32000) + "data" + le(0, 4) + three), 32000, 3},
        {"exact", wav(fmt(1, 16, 16000) + "data" + le(4, 4) + three), 16000, 2},
        {"length past the end", wav(fmt(1, 16, 16000) + "data" + le(1000, 4) + three), 16000, 3},
        {"odd trailing byte", wav(fmt(1, 16, 16000) + "data" + le(0, 4) + three + "x"), 16000, 3},
        {"other chunk first, padded",
         wav("LIST" + le(3, 4) + "abc" + std::string(1, '\0') + fmt(1, 16, 22050) + "data" +
             le(6, 4) + three),
         22050, 3},
        {"stereo", wav(fmt(2, 16, 32000) + "data" + le(0, 4) + three), 0, 0},
        {"8-bit", wav(fmt(1, 8, 32000) + "data" + le(0, 4) + three), 0, 0},
        {"float", wav(fmt(1, 16, 32000, 3) + "data" + le(0, 4) + three), 0, 0},
        {"absurd rate", wav(fmt(1, 16, 7) + "data" + le(0, 4) + three), 0, 0},
        {"data before fmt", wav("data" + le(6, 4) + three + fmt(1, 16, 32000)), 0, 0},
        {"no data", wav(fmt(1, 16, 32000)), 0, 0},
        {"short fmt", wav("fmt " + le(8, 4) + le(1, 2) + le(1, 2) + le(32000, 4)), 0, 0},
        {"chunk past the end", wav("LIST" + le(0xfffffff0u, 4) + "abc"), 0, 0},
        {"not RIFF", "RIFX" + wav("").substr(4), 0, 0},
        {"empty", "", 0, 0},
    };
    for (const Case& c : cases) {
        const auto speech = FestivalEngine::decodeWav(c.bytes);
        if (c.rate == 0) {
            EXPECT_FALSE(speech) << c.what;
            continue;
        }
        ASSERT_TRUE(speech) << c.what;
        EXPECT_EQ(speech->sampleRate, c.rate) << c.what;
        // Asserted because the first two samples are read next; the shortest accepted case has
        // exactly two.
        ASSERT_EQ(speech->samples.size(), c.count) << c.what;
        EXPECT_FLOAT_EQ(speech->samples[0], 0.5f) << c.what;
        EXPECT_FLOAT_EQ(speech->samples[1], -1.0f) << c.what;
    }
}

TEST(SpeakerFestival, EnglishGoesToFestivalAndOtherLanguagesToEspeak) {
    Speaker speaker;
    struct Case {
        const char* locale;
        Speaker::VoiceChoice choice;
        SpeechEngine engine;
        const char* language;  // of the voice chosen
    };
    using C = Speaker::VoiceChoice;
    const Case cases[] = {
        // 30 (Festival HTS, en-us) beats 15 (espeak en-gb, exact locale).
        {"en-GB", C::best, SpeechEngine::festival, "en-us"},
        {"en-US", C::best, SpeechEngine::festival, "en-us"},
        {"en-GB", C::espeak, SpeechEngine::espeak, "en-gb"},
        {"it-IT", C::best, SpeechEngine::festival, "it"},
        {"it-IT", C::espeak, SpeechEngine::espeak, "it"},
        {"ru-RU", C::best, SpeechEngine::espeak, "ru"},
        {"de-DE", C::best, SpeechEngine::espeak, "de"},
    };
    for (const Case& c : cases) {
        const auto voice = speaker.voiceFor(c.locale, c.choice);
        ASSERT_TRUE(voice) << c.locale;
        EXPECT_EQ(voice->engine, c.engine) << c.locale;
        EXPECT_EQ(voice->language, QString(c.language)) << c.locale;
    }
    EXPECT_EQ(Speaker::bestVoice("en-GB")->engine, SpeechEngine::festival);

    const auto english = rendered(speaker, sentence, "en-GB");
    EXPECT_EQ(english.sampleRate, festivalRate);
    EXPECT_GT(english.seconds(), 1.0);
    // The tight ending holds for Festival's rendering too.
    // The tight ending cuts the vocoder's noise floor before and after the speech too.
    EXPECT_GT(std::fabs(english.samples.front()), Speaker::festivalSilenceLevel);
    EXPECT_GT(std::fabs(english.samples.back()), Speaker::festivalSilenceLevel);
    // Text, locale and speed are the same as for the tight rendering, so the difference in length
    // comes from the ends alone.
    auto untrimmed = speaker.render(sentence, "en-GB", 0.45f, Speaker::Ending::pause);
    untrimmed.waitForFinished();
    EXPECT_GT(untrimmed.result().seconds() - english.seconds(), 0.2 + 0.15)
        << "the pause and over 100 ms of noise floor at the ends";
    EXPECT_EQ(rendered(speaker, sentence, "en-GB", Speaker::VoiceChoice::espeak).sampleRate,
              EspeakEngine::shared().sampleRate());
    EXPECT_EQ(rendered(speaker, "Доброе утро", "ru-RU").sampleRate,
              EspeakEngine::shared().sampleRate());
}

TEST(SpeakerFestival, FallsBackToEspeakWithoutFestivalOrWhenItFails) {
    // Starting from the installed paths, each case replaces just one of them, so the other half of
    // the setup still works.
    const FestivalEngine::Paths installed = FestivalEngine::installed();
    struct Case {
        const char* what;
        FestivalEngine::Paths paths;
        bool voiceListed;  // Festival's voice is offered, and its render then fails
    };
    // /bin/false exits with an error, while /bin/echo succeeds and prints text, so a good exit
    // status is not enough: the output must also decode as a WAV.
    const Case cases[] = {
        {"no program", {"/nonexistent/text2wave", installed.voicesRoot}, false},
        {"no voice", {installed.program, "/nonexistent/voices"}, false},
        {"program fails", {"/bin/false", installed.voicesRoot}, true},
        {"program answers no wave", {"/bin/echo", installed.voicesRoot}, true},
    };
    for (const Case& c : cases) {
        Speaker speaker(festivalAt(c.paths.program, c.paths.voicesRoot));
        const auto voice = speaker.voiceFor("en-GB", Speaker::VoiceChoice::best);
        ASSERT_TRUE(voice) << c.what;
        // Without a program or voice, eSpeak is chosen from the start. With a broken program,
        // Festival is still chosen, and the change of engine has to happen during rendering.
        EXPECT_EQ(voice->engine, c.voiceListed ? SpeechEngine::festival : SpeechEngine::espeak)
            << c.what;
        const auto speech = rendered(speaker, sentence, "en-GB");
        // Whichever way the fallback came about, the speech must have eSpeak's rate and last long
        // enough to hold the sentence.
        EXPECT_EQ(speech.sampleRate, EspeakEngine::shared().sampleRate()) << c.what;
        EXPECT_GT(speech.seconds(), 1.0) << c.what;
    }
}
