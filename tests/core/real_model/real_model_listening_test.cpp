// Listening with a real model, as a skipper runs the program after downloading one:
// openai/whisper-tiny from the model hub, imported as the models window imports it (Q8_0) into
// the models folder, and preferred at start-up to the shipped demo model; the shipped packs
// translate. Calls in wording of our own (not the demo corpus's), spoken by the program's
// English reply voice (Festival's slt) and played into radio_rx, are captured from its
// monitor, cut, recognised, translated and checked for alerts.
//
// Chosen from 18 such calls (5 Mayday, 13 routine; tools/voice/new_wording_calls.py) measured
// with this model and voice on a clean channel through the self-test: the Mayday below missed
// one word of 21 there (none through the sound server), the routine call none. Over the 18
// the mean word error rate was 15 % and 8 calls kept 85 % of their words (4 of the 5
// Maydays); the errors are mostly vessel names, British spellings written the American way
// and numbers written as figures. So this proves the chain with a real model on a clearly
// spoken call, not that whisper-tiny hears any call this well. Two of the 13 routine calls
// raised an alert through the demo pack's garbled translation («спасател…»); this routine
// call is not one of them.

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "audio/festival_engine.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "engine/whisper_import/whisper_import.h"
#include "models/hub_model_install.h"
#include "models/model_download.h"
#include "support/hub_model_cache.h"
#include "support/pulse_server.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/word_error_rate.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr char repository[] = "openai/whisper-tiny";

// Of the words said, at least this share must be in the entry.
constexpr double minWordsRight = 0.85;

const QString distressCall = QStringLiteral(
    "Mayday, mayday, mayday. This is motor yacht Green Lantern. A man fell overboard and we "
    "cannot see him. Please help. Over.");
const QString routineCall = QStringLiteral(
    "Green Lantern, this is marina control. Please come to the fuel pier on your left. Over.");

bool hasCyrillic(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

class RealModelListening : public AppStateTest {
  protected:
    // The hub's files into the cache, then one import for all tests of this process.
    static void SetUpTestSuite() {
        const HubModel* model = ModelDownload::findHubModel(QLatin1String(repository));
        if (!model) {
            failure_ = "no pinned files for " + std::string(repository);
            return;
        }
        QList<PinnedHubFile> pins;
        for (const HubFile& f : HubModelInstall::filesToFetch(*model))
            pins.push_back({f.path, f.size, f.sha256});
        const fs::path folder = cachedHubModel(QLatin1String(repository), pins, failure_);
        if (folder.empty()) return;
        modelsRoot_ = QDir::temp().filePath(
            QStringLiteral("quorvane-real-listen-%1").arg(QCoreApplication::applicationPid()));
        whisper_import::ImportOptions options;
        options.type = whisper_import::WeightType::Q8_0;
        try {
            whisper_import::importFolder(
                folder,
                whisper_import::importedModelFile(modelsRoot_.toStdString(), "tiny", options.type),
                options);
        } catch (const std::exception& e) {
            failure_ = std::string("importing whisper-tiny failed: ") + e.what();
        }
    }
    static void TearDownTestSuite() {
        if (!modelsRoot_.isEmpty()) QDir(modelsRoot_).removeRecursively();
    }

    void SetUp() override {
        if (!serverUnavailable().isEmpty()) GTEST_SKIP() << serverUnavailable().toStdString();
        ASSERT_TRUE(failure_.empty()) << failure_;
        storeSetting("modelsRoot", modelsRoot_);
        storeSetting("radioInputUID", "radio_rx.monitor");
    }

    // The shipped demo model and packs beside the imported model; two compute threads, as on
    // a small laptop; the radio language left on automatic detection, as shipped.
    std::unique_ptr<AppState> listeningApp() {
        AppState::Options options = shippedOptions();
        auto app = makeApp(std::move(options));
        EXPECT_TRUE(app->working().modelState.isReady()) << app->working().status.toStdString();
        EXPECT_TRUE(app->working().modelState.text.contains(QLatin1String("tiny")))
            << "not the imported model: " << app->working().modelState.text.toStdString();
        app->toggleListening();
        EXPECT_TRUE(app->working().isListening) << app->working().status.toStdString();
        return app;
    }

    // `text` as the program's English voice says it, with quiet after it to end the utterance,
    // played into the radio; waits for what the program makes of it.
    static void sayOnTheRadio(AppState& app, const QString& text) {
        const FestivalEngine festival;
        const QList<SpeechVoice> voices = festival.voices();
        const auto english = std::find_if(voices.begin(), voices.end(), [](const SpeechVoice& v) {
            return v.language.startsWith(QLatin1String("en"));
        });
        ASSERT_NE(english, voices.end()) << "Festival's English voice is not installed";
        auto speech = festival.render(text, *english, 1.0, [] { return false; });
        ASSERT_TRUE(speech.has_value());
        speech->samples.resize(speech->samples.size() + std::size_t(speech->sampleRate) * 3 / 2);
        play(QStringLiteral("radio_rx"), speech->sampleRate, 1, speech->samples);
        ASSERT_TRUE(
            waitUntil([&] { return !app.entries().isEmpty() && app.working().pending == 0; }, 120s))
            << app.working().status.toStdString();
    }

    // The one entry the call became, with its recognition figures recorded.
    const Entry& theEntry(const AppState& app, const QString& said) {
        EXPECT_EQ(app.entries().size(), 1) << "the call was cut into several utterances";
        const Entry& entry = app.entries().first();
        const double wer = wordErrorRate(said, entry.original);
        RecordProperty("original", entry.original.toStdString());
        RecordProperty("translated", entry.translated.value_or(QString()).toStdString());
        RecordProperty("wer", std::to_string(wer));
        EXPECT_GE(1.0 - wer, minWordsRight)
            << "said:  " << said.toStdString() << "\nheard: " << entry.original.toStdString();
        EXPECT_EQ(entry.languageName, QStringLiteral("Английский"));
        EXPECT_TRUE(entry.translated && hasCyrillic(*entry.translated))
            << entry.translated.value_or(QStringLiteral("<none>")).toStdString();
        return entry;
    }

    static inline std::string failure_;
    static inline QString modelsRoot_;
};

TEST_F(RealModelListening, AMaydayInNewWordingBecomesAnAlertWithItsSound) {
    MonitorRecorder defaultOutput("stereo_48k", true);  // where the alert sound must play
    const auto app = listeningApp();
    const std::size_t quietUntil = defaultOutput.recording.size();
    sayOnTheRadio(*app, distressCall);
    const Entry& entry = theEntry(*app, distressCall);
    EXPECT_TRUE(entry.reasons.contains(QStringLiteral("mayday")))
        << entry.reasons.join(", ").toStdString();
    ASSERT_EQ(app->alerts().size(), 1);
    EXPECT_EQ(app->alerts().first(), entry);

    ASSERT_TRUE(waitUntil([&] { return defaultOutput.recording.size() > quietUntil + 16000; }, 5s));
    waitUntil([] { return false; }, 1000ms);
    EXPECT_GT(defaultOutput.recording.loudLength(quietUntil), 8000u)
        << "no alert sound on the default output";
    app->stopListening();
}

TEST_F(RealModelListening, ARoutineCallInNewWordingRaisesNoAlert) {
    MonitorRecorder defaultOutput("stereo_48k", true);
    const auto app = listeningApp();
    const std::size_t quietUntil = defaultOutput.recording.size();
    sayOnTheRadio(*app, routineCall);
    const Entry& entry = theEntry(*app, routineCall);
    EXPECT_TRUE(entry.reasons.isEmpty()) << entry.reasons.join(", ").toStdString();
    EXPECT_TRUE(app->alerts().isEmpty());
    // Nor a sound: the default output stays quiet for the alert sound's length and more.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(defaultOutput.recording.loudLength(quietUntil), 0u)
        << "a sound played on the default output";
    app->stopListening();
}

}  // namespace
