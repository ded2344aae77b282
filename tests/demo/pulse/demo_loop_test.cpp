// The whole chain with the demo models shipped with the program, judged on what the words mean:
// a held-out Mayday played into the radio becomes a Russian alert with its sound, shown in the
// window; a Russian reply spoken into the skipper's microphone goes out into the radio in
// English, and what the radio carries, heard through the radio input's conditioning and
// recognised again, is the outgoing text.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

#include "adapters/transcriber.h"
#include "audio/audio_file.h"
#include "audio/radio_front_end.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "engine/whisper/whisper.h"
#include "support/pulse_server.h"
#include "support/qt_application.h"
#include "support/qt_wait.h"
#include "support/word_error_rate.h"
#include "ui/alert_pane.h"
#include "ui/entry_list_view.h"
#include "ui/main_window.h"
#include "ui/reply_box.h"
#include "ui/transcript_pane.h"
#include "ui/widgets/tint_button.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

// Registered before the sound-server and core support's own (which then find this one).
QUORVANE_QT_APPLICATION(QApplication);

namespace {

const QString share = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane");
const QString demoModel = share + QStringLiteral("/Models/whisper-demo");
const QString data = QStringLiteral(QUORVANE_SOURCE_DIR "/data/demo/");

// What the radio carried, recognised again, may differ from the outgoing text by this share
// of its words: the reply holds no number, where the demo model errs most, and came back
// exact (0 measured); the limit leaves room for a word or three heard wrong.
constexpr double maxRoundTripWer = 0.25;

bool hasScript(const QString& text, QChar::Script script) {
    return std::any_of(text.begin(), text.end(), [&](QChar c) { return c.script() == script; });
}

// The transcript of a held-out recording of data/demo/asr-heldout.tsv.
QString heldOutText(const QString& id) {
    QFile file(data + QStringLiteral("asr-heldout.tsv"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char('\t'));
        if (fields.size() > 6 && fields.at(0) == id) return fields.at(6);
    }
    ADD_FAILURE() << "no held-out row " << id.toStdString();
    return {};
}

// A committed example with enough quiet after it to end the utterance.
std::vector<float> example(const char* name) {
    std::vector<float> samples = AudioFile::load(data + QString::fromLatin1(name));
    samples.resize(samples.size() + 24000, 0.0f);
    return samples;
}

// What radio_tx carried after `before`, recognised by the demo model with the language left
// for it to detect; a null text when nothing loud was played.
struct Heard {
    QString text;
    QStringList languages;  // of each segment
};
Heard heardOnRadio(const MonitorRecorder& tx, std::size_t before) {
    waitUntil([] { return false; }, 300ms);
    std::vector<float> heard = tx.recording.samples();
    heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(before));
    const auto [first, last] = loudSpan(heard, 0.02f);
    if (last - first <= 8000u) return {};
    const std::size_t from = first > 4800 ? first - 4800 : 0;
    std::vector<float> spoken(
        heard.begin() + static_cast<std::ptrdiff_t>(from),
        heard.begin() + static_cast<std::ptrdiff_t>(std::min(heard.size(), last + 4800)));

    // Heard as a receiver passes it on and the program conditions its radio input (voice band,
    // noise suppression, level); the demo model knows speech only through a radio channel.
    RadioFrontEnd receiver;
    receiver.process(spoken, spoken);
    const auto model = whisper::Model::load(Transcriber::modelFile(demoModel).toStdString(), {2});
    Heard out;
    QStringList texts;
    for (const auto& segment : model->transcribe(
             spoken, Transcriber::decodeOptions(std::nullopt, Transcriber::Window::trimmed))) {
        texts << QString::fromStdString(segment.text);
        out.languages << QString::fromStdString(segment.language);
    }
    out.text = texts.join(QLatin1Char(' '));
    return out;
}

class DemoLoop : public AppStateTest {
  protected:
    void SetUp() override {
        if (!serverUnavailable().isEmpty()) GTEST_SKIP() << serverUnavailable().toStdString();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        storeSetting("radioInputUID", "radio_rx.monitor");
        storeSetting("myMicUID", "skipper_mic.monitor");
        storeSetting("outputUID", "radio_tx");
        storeSetting("pttDelay", 1.0);
    }
    // The program as shipped: the demo model found in the bundled models, the demo packs
    // behind an empty user store; two compute threads, as on a small laptop.
    std::unique_ptr<AppState> shippedApp() {
        AppState::Options options = shippedOptions();
        auto app = makeApp(std::move(options));
        EXPECT_TRUE(app->working().modelState.isReady()) << app->working().status.toStdString();
        EXPECT_EQ(app->working().modelState.text,
                  QStringLiteral("Whisper demo (синтетическая речь)"));
        return app;
    }
};

TEST_F(DemoLoop, AHeldOutMaydayOnTheRadioBecomesARussianAlertWithItsSoundInTheWindow) {
    MonitorRecorder defaultOutput("stereo_48k", true);  // where the alert sound must play
    const auto app = shippedApp();
    MainWindow window(app.get());
    window.resize(MainWindow::defaultSize);
    window.show();

    app->toggleListening();
    ASSERT_TRUE(app->working().isListening) << app->working().status.toStdString();
    const std::size_t quietUntil = defaultOutput.recording.size();
    play(QStringLiteral("radio_rx"), 16000, 1, example("mayday.wav"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return !app->entries().isEmpty() && !app->entries().last().inProgress &&
                   app->working().pending == 0;
        },
        60s))
        << app->working().status.toStdString();

    const auto mayday = std::find_if(
        app->entries().begin(), app->entries().end(),
        [](const Entry& e) { return spokenWords(e.original).contains(QStringLiteral("mayday")); });
    ASSERT_NE(mayday, app->entries().end()) << app->entries().first().original.toStdString();
    EXPECT_TRUE(mayday->original.contains(QStringLiteral("Mayday")));
    ASSERT_TRUE(mayday->translated.has_value());
    EXPECT_TRUE(hasScript(*mayday->translated, QChar::Script_Cyrillic))
        << mayday->translated->toStdString();
    EXPECT_TRUE(mayday->reasons.contains(QStringLiteral("mayday")));
    EXPECT_TRUE(app->alerts().contains(*mayday));
    RecordProperty("original", mayday->original.toStdString());
    RecordProperty("translated", mayday->translated->toStdString());
    RecordProperty("wer", std::to_string(wordErrorRate(heldOutText("h053"), mayday->original)));

    // The alert sound on the default output.
    ASSERT_TRUE(waitUntil([&] { return defaultOutput.recording.size() > quietUntil + 16000; }, 5s));
    waitUntil([] { return false; }, 1000ms);
    EXPECT_GT(defaultOutput.recording.loudLength(quietUntil), 8000u)
        << "no alert sound on the default output";

    // The window shows the entry in the transcript and in the red alert pane; the picture is
    // kept for a person to look at.
    EntryListView* transcript = window.transcriptPane()->list();
    EntryListView* alerts = window.alertPane()->list();
    ASSERT_TRUE(waitUntil([&] { return alerts->model()->rowCount() >= 1; }, 5s));
    EXPECT_EQ(transcript->model()->rowCount(), app->entries().size());
    runEventLoopFor(200ms);
    const QRect row = alerts->visualRect(alerts->model()->index(0, 0));
    ASSERT_TRUE(row.isValid());
    ASSERT_TRUE(alerts->viewport()->rect().intersects(row));
    const QImage picture = window.grab().toImage();
    const QString shot = QStringLiteral(QUORVANE_BINARY_DIR "/demo-test/demo-window.png");
    QDir().mkpath(QFileInfo(shot).path());
    EXPECT_TRUE(picture.save(shot)) << shot.toStdString();
    // The alert row is drawn: its pixels are not all the background's.
    const QImage drawn = alerts->viewport()->grab(row).toImage();
    const QRgb background = drawn.pixel(drawn.width() - 1, drawn.height() - 1);
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) ink += drawn.pixel(x, y) != background;
    EXPECT_GT(ink, drawn.width() * drawn.height() / 100);
    app->stopListening();
}

TEST_F(DemoLoop, ARussianReplyGoesOutInEnglishAndTheRadioCarriesTheOutgoingText) {
    // The reply is heard back through the demo model, which learnt from espeak's voices only
    // and takes Festival's English for one of its training sentences ("Gale need for Central
    // Adriatic."): the round trip is measured in the voice it understands.
    storeSetting("voiceEngine", "espeak");
    const auto app = shippedApp();
    MonitorRecorder tx("radio_tx");
    app->toggleMyRecording();
    ASSERT_TRUE(app->working().isRecordingMine) << app->working().status.toStdString();
    play(QStringLiteral("skipper_mic"), 16000, 1, example("russian-reply.wav"));
    app->toggleMyRecording();
    ASSERT_TRUE(waitUntil([&] { return !app->working().isBusyMine; }, 60s))
        << app->working().status.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !app->working().backTranslation.isEmpty(); }, 30s))
        << app->working().status.toStdString();

    const QString said = app->working().spokenOriginal;
    RecordProperty("spoken", said.toStdString());
    RecordProperty("wer", std::to_string(wordErrorRate(heldOutText("h011"), said)));
    EXPECT_TRUE(hasScript(said, QChar::Script_Cyrillic)) << said.toStdString();
    EXPECT_EQ(app->working().outgoingLang, QStringLiteral("en"));
    const QString outgoing = app->working().outgoingText;
    EXPECT_TRUE(hasScript(outgoing, QChar::Script_Latin)) << outgoing.toStdString();
    EXPECT_FALSE(hasScript(outgoing, QChar::Script_Cyrillic)) << outgoing.toStdString();
    EXPECT_TRUE(hasScript(app->working().backTranslation, QChar::Script_Cyrillic))
        << app->working().backTranslation.toStdString();
    RecordProperty("outgoing", outgoing.toStdString());
    RecordProperty("back", app->working().backTranslation.toStdString());

    const std::size_t before = tx.recording.size();
    app->speakOutgoing();
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 60s));
    const Heard heard = heardOnRadio(tx, before);
    ASSERT_FALSE(heard.text.isNull()) << "nothing was spoken into radio_tx";
    const QString carried = heard.text;
    RecordProperty("carried", carried.toStdString());
    EXPECT_LE(wordErrorRate(outgoing, carried), maxRoundTripWer)
        << "recognised: " << said.toStdString() << "\noutgoing: " << outgoing.toStdString()
        << "\ncarried: " << carried.toStdString();
}

}  // namespace

namespace {

TEST_F(DemoLoop, TypedRussianReplyIsHeardInEnglishOnTheRadio) {
    // Typed in Russian into the reply box, translated by its button and sent by a second press:
    // the English voice must not read Cyrillic. espeak, the voice the demo model understands (see
    // above).
    storeSetting("voiceEngine", "espeak");
    const auto app = shippedApp();
    ReplyBox box(app.get());
    box.resize(372, 600);
    box.show();
    MonitorRecorder tx("radio_tx");
    const QString typed = QStringLiteral("Понял, следую к указанному месту. Приём.");
    // Key by key, with the text a Russian keyboard layout gives each key.
    for (const QChar c : typed) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box.outgoingEditor(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box.outgoingEditor(), &release);
    }
    ASSERT_EQ(app->working().outgoingText, typed);
    ASSERT_EQ(app->working().outgoingLang, QStringLiteral("en"));
    // The first press translates into the box for the skipper to check; nothing goes on air.
    const std::size_t before = tx.recording.size();
    QTest::mouseClick(box.transmitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return !hasScript(app->working().outgoingText, QChar::Script_Cyrillic); }, 30s))
        << app->working().status.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !app->working().backTranslation.isEmpty(); }, 30s));
    EXPECT_FALSE(app->working().isSpeaking);
    QTest::mouseClick(box.transmitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->working().isSpeaking; }, 30s))
        << app->working().status.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 60s));
    EXPECT_EQ(app->working().lastTransmission, TransmissionOutcome::sent)
        << app->working().status.toStdString();

    // The box shows what went out: the English translation, with the Russian as the original.
    const QString outgoing = app->working().outgoingText;
    RecordProperty("outgoing", outgoing.toStdString());
    EXPECT_TRUE(hasScript(outgoing, QChar::Script_Latin)) << outgoing.toStdString();
    EXPECT_FALSE(hasScript(outgoing, QChar::Script_Cyrillic)) << outgoing.toStdString();
    EXPECT_EQ(app->working().outgoingLang, QStringLiteral("en"));
    EXPECT_EQ(app->working().spokenOriginal, typed);
    EXPECT_EQ(box.outgoingEditor()->toPlainText(), outgoing);

    // The radio carried English speech, and it is that text: recognised with the language left
    // open, the demo model hears English and the words of the translation.
    const Heard heard = heardOnRadio(tx, before);
    ASSERT_FALSE(heard.text.isNull()) << "nothing was spoken into radio_tx";
    RecordProperty("carried", heard.text.toStdString());
    EXPECT_FALSE(heard.languages.isEmpty());
    for (const QString& language : heard.languages) EXPECT_EQ(language, QStringLiteral("en"));
    EXPECT_FALSE(hasScript(heard.text, QChar::Script_Cyrillic)) << heard.text.toStdString();
    EXPECT_LE(wordErrorRate(outgoing, heard.text), maxRoundTripWer)
        << "outgoing: " << outgoing.toStdString() << "\ncarried: " << heard.text.toStdString();

    // The logbook keeps both: the Russian as typed, the English as sent.
    QSignalSpy results(app.get(), &AppState::logbookResultsChanged);
    app->searchLogbook({});
    ASSERT_TRUE(waitUntil([&] { return results.count() > 0; }, 10s));
    ASSERT_FALSE(app->working().logbookResults.isEmpty());
    const LogbookEntry& sent = app->working().logbookResults.first();
    EXPECT_EQ(sent.direction, LogbookEntry::Direction::sent);
    EXPECT_EQ(sent.original, typed);
    EXPECT_EQ(sent.translation, outgoing);
    EXPECT_EQ(sent.language, QStringLiteral("en"));
}

}  // namespace
