/*
 * Speaks texts through a real audio server and checks the result from both ends: what the monitor
 * of radio_tx recorded, and when and how the future from speak() ended. A recorder is started
 * first and its sample count noted, so that later measurements look only at sound made after that
 * point. The expected length comes from rendering the same text again without playing it. finish()
 * turns a future into either a completion time or a rethrown error, which lets the stop tests
 * demand a normal return and the last two tests a particular SpeakerError.
 */
#include "audio/speaker.h"
#include "audio/audio_capture.h"
#include "audio/speaker_error.h"

#include "support/pulse_server.h"

#include <QFuture>

#include <atomic>
#include <iostream>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

constexpr float loud = 0.02f;
constexpr float audible = 0.002f;  // where the last syllable has faded

// Records radio_tx.monitor for the length of a test.
struct TxRecorder : MonitorRecorder {
    TxRecorder() : MonitorRecorder("radio_tx") {}
};

// A missing sink is recorded as a test failure and gives 0 instead of dereferencing an empty
// result.
quint32 radioTx() {
    const auto d = deviceByUid("radio_tx");
    EXPECT_TRUE(d);
    return d ? d->id : 0;
}

// Waits for the future on this thread's event loop; answers when it finished.
Clock::time_point finish(QFuture<void> future) {
    // The continuation stamps the time as the future finishes, possibly on another thread, hence
    // the atomic. Reading the clock after waitUntil would add its polling delay to the measured
    // lag. If speak failed, the continuation is skipped and the exception passes on to marked.
    std::atomic<Clock::rep> done{0};
    auto marked = future.then([&] { done = Clock::now().time_since_epoch().count(); });
    EXPECT_TRUE(waitUntil([&] { return marked.isFinished(); }, 60s));
    marked.waitForFinished();  // rethrows what speak threw
    return Clock::time_point(Clock::duration(done.load()));
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Rendered {
    double loudMs;        // from the first to the last loud sample
    double silentTailMs;  // after the last audible sample: played, but not heard
};

// What speak() renders for the text, in whichever voice it chooses, without its pause.
Rendered rendered(const QString& text, const QString& locale) {
    Speaker speaker;
    auto future = speaker.render(text, locale, 0.45f, Speaker::Ending::pause);
    future.waitForFinished();
    const Speaker::Speech speech = future.result();
    const double rate = speech.sampleRate;
    std::vector<float> samples = speech.samples;
    // Cuts the requested pause off the end, so that silentTailMs holds only the voice's own
    // silence. At 22050 samples a second, a pause of 100 ms would be 2205 samples.
    samples.resize(samples.size() - std::size_t(rate * Speaker::pauseAfterMs / 1000));
    const auto [first, last] = loudSpan(samples, loud);
    const auto audibleEnd = loudSpan(samples, audible).second;
    // For example, 44100 samples at 22050 a second with the last audible one ending at 41895 leave
    // 2205 samples, a silent tail of 100 ms.
    return {1000.0 * double(last - first) / rate,
            1000.0 * double(samples.size() - audibleEnd) / rate};
}

}  // namespace

struct Utterance {
    const char* text;
    const char* locale;
    friend void PrintTo(const Utterance& u, std::ostream* os) { *os << u.locale; }
};

class SpeakerSpeaks : public testing::TestWithParam<Utterance> {};

TEST_P(SpeakerSpeaks, PlaysTheRenderingIntoTheChosenSinkAndEndsWithIt) {
    QUORVANE_REQUIRE_SERVER();
    const Utterance u = GetParam();
    TxRecorder tx;
    Speaker speaker;
    const std::size_t before = tx.recording.size();
    const auto done = finish(speaker.speak(u.text, u.locale, radioTx(), 0.45f));
    // Gives the recorder time to receive the last of the sound before its samples are read.
    waitUntil([] { return false; }, 300ms);

    auto samples = tx.recording.samples();
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(before));
    const auto [first, last] = loudSpan(samples, loud);
    ASSERT_GT(last, first) << "nothing was heard on radio_tx";
    const Rendered expected = rendered(u.text, u.locale);
    // The recording has 16 samples per millisecond, so a span of 32000 samples is 2000 ms.
    const double heardMs = double(last - first) / 16.0;
    // The margin grows with the text: 3000 ms rendered allows 60 + 50 = 110 ms either way.
    EXPECT_NEAR(heardMs, expected.loudMs, expected.loudMs * 0.02 + 50);

    // Completion follows the end of the sound, not the hand-over of the data.
    const auto soundEnd = tx.recording.lastLoud(audible);
    ASSERT_TRUE(soundEnd);
    // The rendering ends in a little silence, which is played too, and then the pause.
    const double lag = ms(done - *soundEnd) - expected.silentTailMs - Speaker::pauseAfterMs;
    std::cout << "measured: heard " << heardMs << " ms of " << expected.loudMs
              << " ms rendered; speak ended " << lag << " ms after the sound and its pause ("
              << expected.silentTailMs << " ms of silence at its end)\n";
    // The lag is signed, and the absolute value also rejects a speak() that ends before its sound
    // and pause are over.
    EXPECT_LT(std::abs(lag), 100.0);
    EXPECT_EQ(speaker.state(), Speaker::State::idle);
}

// Test names may not contain a hyphen, so "ru-RU" is cut to "ru". Two locales sharing a language
// would clash.
INSTANTIATE_TEST_SUITE_P(
    Languages, SpeakerSpeaks,
    testing::Values(Utterance{"Говорит яхта Аврора, прошу разрешения войти в марину.", "ru-RU"},
                    Utterance{"This is the sailing yacht Aurora, requesting a berth.", "en-GB"}),
    [](const auto& info) { return std::string(info.param.locale).substr(0, 2); });

TEST(Speaker, StopDuringPlaybackEndsTheSoundAndSpeakReturnsNormally) {
    QUORVANE_REQUIRE_SERVER();
    TxRecorder tx;
    Speaker speaker;
    const std::size_t before = tx.recording.size();
    auto future = speaker.speak(
        "This is a long message that keeps going for quite a while, so that it can be stopped "
        "in the middle of its playback without any doubt about it.",
        "en-GB", radioTx(), 0.45f);
    // Waits for recorded sound, not just for the playing state, so that stop() interrupts
    // something already heard.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = tx.recording.samples();
            return loudSpan(std::vector<float>(s.begin() + before, s.end()), loud).second > 0;
        },
        5s));
    waitUntil([] { return false; }, 500ms);
    ASSERT_EQ(speaker.state(), Speaker::State::playing);
    // Taken before the call, so that time spent inside stop() counts towards the limit.
    const auto stopped = Clock::now();
    speaker.stop();
    EXPECT_NO_THROW(finish(future));
    waitUntil([] { return false; }, 500ms);
    const auto soundEnd = tx.recording.lastLoud(loud);
    ASSERT_TRUE(soundEnd);
    std::cout << "measured: sound ended " << ms(*soundEnd - stopped) << " ms after stop()\n";
    EXPECT_LT(ms(*soundEnd - stopped), 100.0);
    EXPECT_EQ(speaker.state(), Speaker::State::idle);
}

TEST(Speaker, StopDuringRenderingPlaysNothing) {
    QUORVANE_REQUIRE_SERVER();
    TxRecorder tx;
    Speaker speaker;
    QString text;
    // The text is repeated so that rendering lasts long enough for the polling below to catch that
    // state.
    for (int i = 0; i < 400; ++i) text += "Mayday relay, mayday relay, this is a very long text. ";
    const std::size_t before = tx.recording.size();
    // Compared with the count after the stop, so streams that were already open do not matter.
    const int streamsBefore = countLines(pactl({"list", "short", "sink-inputs"}));
    auto future = speaker.speak(text, "en-GB", radioTx(), 0.45f);
    ASSERT_TRUE(waitUntil([&] { return speaker.state() == Speaker::State::rendering; }, 5s));
    speaker.stop();
    EXPECT_NO_THROW(finish(future));
    EXPECT_EQ(countLines(pactl({"list", "short", "sink-inputs"})), streamsBefore);
    waitUntil([] { return false; }, 300ms);
    const auto s = tx.recording.samples();
    // An end of 0 means that no sample reached the threshold.
    EXPECT_EQ(loudSpan(std::vector<float>(s.begin() + before, s.end()), loud).second, 0u);
}

TEST(Speaker, NothingToSayIsNoAudio) {
    QUORVANE_REQUIRE_SERVER();
    Speaker speaker;
    try {
        // The error surfaces when finish() rethrows it, so FAIL() is reached only if speaking
        // succeeded.
        finish(speaker.speak("", "en-GB", radioTx(), 0.45f));
        FAIL() << "an empty text was spoken";
    } catch (const SpeakerError& e) {
        EXPECT_EQ(e.kind(), SpeakerError::Kind::noAudio);
        EXPECT_EQ(e.description(), QString("Синтезатор речи не выдал звук (проверьте, что голос "
                                           "для языка установлен: пакет espeak-ng-data)"));
    }
}

TEST(Speaker, UnknownOutputDeviceIsTheDeviceError) {
    QUORVANE_REQUIRE_SERVER();
    Speaker speaker;
    try {
        finish(speaker.speak("Hello", "en-GB", 987654u, 0.45f));
        FAIL() << "spoke into a device that does not exist";
    } catch (const SpeakerError& e) {
        EXPECT_EQ(e.kind(), SpeakerError::Kind::device);
        // The code is taken from the exception itself, so this fixes the wording of the message
        // and not the number.
        EXPECT_EQ(e.description(),
                  QString("Не удалось выбрать устройство вывода (код %1)").arg(e.code()));
    }
}
