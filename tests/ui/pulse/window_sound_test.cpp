// The window through the real sound server: a burst played into the radio's sink becomes a row
// of the transcript; a typed reply goes out into the radio's sink after the countdown; an alert
// rings until its row's "Принято" is pressed, and the row plays back what was heard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "audio/audio_capture.h"
#include "core/app_state.h"
#include "core/settings_keys.h"
#include "support/isolated_home.h"
#include "support/pulse_server.h"
#include "support/qt_application.h"
#include "support/steered_whisper_model.h"
#include "ui/alert_banner.h"
#include "ui/alert_pane.h"
#include "ui/control_panel.h"
#include "ui/device_picker.h"
#include "ui/devices_box.h"
#include "ui/entry_list_view.h"
#include "ui/entry_row.h"
#include "ui/main_window.h"
#include "ui/reply_box.h"
#include "ui/transcript_pane.h"
#include "ui/widgets/tint_button.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

// Registered before the sound-server support's own (which then finds this application).
QUORVANE_QT_APPLICATION(QApplication);

namespace {

// The text that the model of these tests is made to give. What is played is a plain tone, yet the
// entry must read exactly this, and its "Mayday" is what brings the entry into the alert pane.
const std::string heard = "Mayday, Mayday, Mayday, we are taking on water.";

// Has to stay above the 1.2 s used in rings(), or a ring would be skipped and a later part of it
// counted instead.
constexpr double alertRepeat = 1.5;  // seconds between rings in these tests

// The QSettings object lives only for this call, and its destructor writes the value out, so a
// later reader finds it.
void store(const char* key, const QVariant& value) {
    QSettings settings(QString::fromLatin1(SettingsKeys::organisation),
                       QString::fromLatin1(SettingsKeys::application));
    settings.setValue(QLatin1String(key), value);
}

// The UID is the data of an item, not its visible text, so the checks do not depend on how a
// device is described.
QStringList uids(const QComboBox* combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i) list << combo->itemData(i).toString();
    return list;
}

class WindowSound : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!serverUnavailable().isEmpty()) GTEST_SKIP() << serverUnavailable().toStdString();
        store(SettingsKeys::radioInputUID, QStringLiteral("radio_rx.monitor"));
        store(SettingsKeys::outputUID, QStringLiteral("radio_tx"));
        store(SettingsKeys::modelFolder, steeredWhisperModel(heard));
        store(SettingsKeys::pttDelay, 1.0);
        store(SettingsKeys::alertRepeat, alertRepeat);
        open();
    }
    // A start of the program: a new state and window in the same home.
    void open() {
        AppState::Options options;
        options.packsRoot = packs_.path();
        options.bundledModelsRoot = packs_.path();
        options.bundledPacksRoot = QString();
        options.computeThreads = 2;
        app_ = std::make_unique<AppState>(options);
        window_ = std::make_unique<MainWindow>(app_.get());
        window_->show();
    }
    // The program ends (whatever it was doing) and starts again.
    void restart() {
        window_.reset();
        app_.reset();
        runEventLoopFor(50ms);
        open();
    }
    void TearDown() override {
        window_.reset();
        app_.reset();
        runEventLoopFor(50ms);
    }

    IsolatedHome home_;
    QTemporaryDir packs_;
    std::unique_ptr<AppState> app_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(WindowSound, DevicePickersListTheServersDevices) {
    DevicesBox* devices = window_->controlPanel()->devicesBox();
    QComboBox* radio = devices->radioInputPicker()->comboBox();
    QComboBox* output = devices->outputPicker()->comboBox();
    EXPECT_TRUE(uids(radio).contains(QStringLiteral("radio_rx.monitor")));
    EXPECT_TRUE(
        uids(devices->myMicPicker()->comboBox()).contains(QStringLiteral("skipper_mic.monitor")));
    EXPECT_TRUE(uids(output).contains(QStringLiteral("radio_tx")));
    EXPECT_FALSE(uids(output).contains(QStringLiteral("radio_rx.monitor")));  // inputs only above
    EXPECT_EQ(radio->currentData().toString(), QStringLiteral("radio_rx.monitor"));
    EXPECT_EQ(output->currentData().toString(), QStringLiteral("radio_tx"));

    // The skipper's microphone set to the radio's input is warned about until it is mended.
    QComboBox* mic = devices->myMicPicker()->comboBox();
    EXPECT_FALSE(devices->sameInputWarning()->isVisible());
    mic->setCurrentIndex(uids(mic).indexOf(QStringLiteral("radio_rx.monitor")));
    emit mic->activated(mic->currentIndex());
    EXPECT_EQ(app_->settings().myMicUID(), QStringLiteral("radio_rx.monitor"));
    EXPECT_TRUE(devices->sameInputWarning()->isVisible());
    mic->setCurrentIndex(uids(mic).indexOf(QStringLiteral("skipper_mic.monitor")));
    emit mic->activated(mic->currentIndex());
    EXPECT_FALSE(devices->sameInputWarning()->isVisible());

    // A remembered output that is unplugged: no entry selected, the UID kept; plugged back in,
    // it is selected again once the list is re-read.
    const QString module = pactl({"load-module", "module-null-sink", "sink_name=spare_tx",
                                  "sink_properties=device.description=Spare_TX"})
                               .trimmed();
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return uids(output).contains(QStringLiteral("spare_tx")); }, 5s));
    output->setCurrentIndex(uids(output).indexOf(QStringLiteral("spare_tx")));
    emit output->activated(output->currentIndex());
    EXPECT_EQ(app_->settings().outputUID(), QStringLiteral("spare_tx"));
    pactl({"unload-module", module});
    ASSERT_TRUE(waitUntil([&] { return !uids(output).contains(QStringLiteral("spare_tx")); }, 5s));
    EXPECT_EQ(output->currentIndex(), -1);
    EXPECT_EQ(app_->settings().outputUID(), QStringLiteral("spare_tx"));
    pactl({"load-module", "module-null-sink", "sink_name=spare_tx",
           "sink_properties=device.description=Spare_TX"});
    QTest::mouseClick(devices->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return output->currentData().toString() == "spare_tx"; }, 5s));
    for (const QString& line : pactl({"list", "short", "modules"}).split('\n')) {
        if (line.contains(QStringLiteral("sink_name=spare_tx")))
            pactl({"unload-module", line.section('\t', 0, 0)});
    }
}

TEST_F(WindowSound, ListeningHearsABurstAndTransmittingSpeaksIntoTheRadio) {
    ASSERT_TRUE(waitUntil([&] { return app_->working().modelState.isReady(); }, 60s))
        << app_->working().status.toStdString();
    DevicesBox* devices = window_->controlPanel()->devicesBox();
    QTest::mouseClick(devices->listenButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app_->working().isListening; }, 10s))
        << app_->working().status.toStdString();
    EXPECT_EQ(devices->listenButton()->text(), QStringLiteral("Остановить"));
    EXPECT_TRUE(window_->transcriptPane()->listeningDot()->isVisible());

    // A second and a half of tone, then enough quiet to end the utterance.
    std::vector<float> burst = tone(48000, {1.0f}, 1.5);
    burst.resize(burst.size() + 48000 * 3 / 2, 0.0f);
    play(QStringLiteral("radio_rx"), 48000, 1, burst);
    EntryListView* list = window_->transcriptPane()->list();
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }, 60s))
        << app_->working().status.toStdString();
    EXPECT_EQ(app_->entries().at(0).original, QString::fromStdString(heard));
    EXPECT_TRUE(list->visualRect(list->model()->index(0, 0)).isValid());
    // A Mayday: the same entry in the alert pane.
    EXPECT_EQ(window_->alertPane()->list()->model()->rowCount(), 1);
    QTest::mouseClick(devices->listenButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !app_->working().isListening; }, 10s));

    // The reply: typed, transmitted, heard on the radio's sink after the one-second countdown.
    Recording recording;
    AudioCapture capture;
    capture.onSamples = [&recording](std::vector<float> chunk) { recording.add(std::move(chunk)); };
    const auto monitor = deviceByUid(QStringLiteral("radio_tx.monitor"));
    ASSERT_TRUE(monitor);
    capture.start(monitor->id);
    ASSERT_TRUE(waitUntil([&] { return recording.size() > 3200; }, 5s));

    ReplyBox* reply = window_->controlPanel()->replyBox();
    QTest::keyClicks(reply->outgoingEditor(), QStringLiteral("Radio check, over."));
    ASSERT_TRUE(reply->transmitButton()->isEnabled());
    const std::size_t before = recording.size();
    const Clock::time_point pressed = Clock::now();
    QTest::mouseClick(reply->transmitButton(), Qt::LeftButton);
    EXPECT_TRUE(app_->working().isSpeaking);
    EXPECT_EQ(reply->transmitButton()->text(), QStringLiteral("Передаю…"));
    EXPECT_TRUE(reply->stopButton()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !app_->working().isSpeaking; }, 30s));
    runEventLoopFor(300ms);
    capture.stop();
    EXPECT_EQ(app_->working().status, QStringLiteral("Передача завершена"));
    EXPECT_EQ(reply->transmitButton()->text(), QStringLiteral("Передать в эфир"));

    const std::vector<float> samples = recording.samples();
    const auto [first, last] = loudSpan(
        std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(before), samples.end()),
        0.02f);
    ASSERT_GT(last, first) << "nothing was heard on radio_tx";
    EXPECT_GT(double(last - first) / 16000.0, 0.5);  // a spoken phrase, not a click
    // Nothing went out before the countdown had run.
    const Clock::time_point firstSound = recording.arrival(before + first);
    EXPECT_GE(std::chrono::duration<double>(firstSound - pressed).count(), 0.9);
}

// A program that ended while listening listens again at its next start, once its model is
// ready; one the skipper stopped does not, nor one whose resuming is turned off. The hint to
// press «Слушать» shows only while it is not pressed.
TEST_F(WindowSound, AWindowThatEndedListeningListensAgainAtTheNextStart) {
    const auto ready = [&] {
        ASSERT_TRUE(waitUntil([&] { return app_->working().modelState.isReady(); }, 60s))
            << app_->working().status.toStdString();
    };
    const auto hint = [&] { return window_->transcriptPane()->list()->emptyText(); };
    const auto listen = [&](bool on) {
        QTest::mouseClick(window_->controlPanel()->devicesBox()->listenButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return app_->working().isListening == on; }, 10s))
            << app_->working().status.toStdString();
    };
    ready();
    EXPECT_TRUE(hint().contains(QStringLiteral("Нажмите «Слушать»")));
    listen(true);
    EXPECT_FALSE(hint().contains(QStringLiteral("Слушать"))) << hint().toStdString();
    EXPECT_TRUE(hint().startsWith(QStringLiteral("Здесь появится расшифровка эфира")));

    restart();  // ended while listening
    EXPECT_FALSE(app_->working().isListening) << "not before the model is ready";
    ASSERT_TRUE(waitUntil([&] { return app_->working().isListening; }, 60s))
        << app_->working().status.toStdString();
    EXPECT_EQ(window_->controlPanel()->devicesBox()->listenButton()->text(),
              QStringLiteral("Остановить"));
    EXPECT_FALSE(hint().contains(QStringLiteral("Слушать")));
    runEventLoopFor(300ms);  // the model's own report must not bury that it listens
    EXPECT_EQ(app_->working().status, QStringLiteral("Слушаю эфир…"));

    listen(false);  // the skipper's own stop is remembered
    restart();
    ready();
    runEventLoopFor(500ms);
    EXPECT_FALSE(app_->working().isListening);
    EXPECT_TRUE(hint().contains(QStringLiteral("Нажмите «Слушать»")));

    listen(true);
    app_->settings().set(Setting::resumeListening, false);
    restart();
    ready();
    runEventLoopFor(500ms);
    EXPECT_FALSE(app_->working().isListening) << "resuming is turned off";
}

TEST_F(WindowSound, AnAlertRingsUntilItsRowIsAnsweredAndPlaysWhatWasHeard) {
    MonitorRecorder out(QStringLiteral("stereo_48k"), true);  // the default output meanwhile
    ASSERT_TRUE(waitUntil([&] { return app_->working().modelState.isReady(); }, 60s))
        << app_->working().status.toStdString();
    QTest::mouseClick(window_->controlPanel()->devicesBox()->listenButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app_->working().isListening; }, 10s))
        << app_->working().status.toStdString();
    const std::size_t before = out.recording.size();
    std::vector<float> burst = tone(48000, {1.0f}, 1.0);
    burst.resize(burst.size() + 48000 * 3 / 2, 0.0f);
    play(QStringLiteral("radio_rx"), 48000, 1, burst);
    AlertPane* pane = window_->alertPane();
    EntryListView* list = pane->list();
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }, 60s))
        << app_->working().status.toStdString();
    QTest::mouseClick(window_->controlPanel()->devicesBox()->listenButton(), Qt::LeftButton);
    EXPECT_TRUE(pane->waitingLabel()->isVisible());
    EXPECT_EQ(pane->waitingLabel()->text(), QStringLiteral("не принято: 1"));
    EXPECT_TRUE(pane->acknowledgeAllButton()->isVisible());
    // The banner says it across the window, in Russian, and can play what was heard.
    AlertBanner* banner = window_->alertBanner();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->shownAlert(), app_->alerts().first().id);
    EXPECT_EQ(banner->reasonsLabel()->text(), QStringLiteral("Мэйдэй, течь"));
    EXPECT_TRUE(banner->playButton()->isVisible());

    // It rings at once and again after the interval.
    runEventLoopFor(std::chrono::milliseconds(int(alertRepeat * 1000 + 500)));
    EXPECT_EQ(out.recording.onsets(before).size(), 2u);

    // The row under the mouse is the live one; its "Принято" answers the alert.
    const QModelIndex index = list->model()->index(0, 0);
    list->hoverRow(index);
    runEventLoopFor(50ms);
    auto* row = qobject_cast<EntryRow*>(list->indexWidget(index));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->acknowledgeButton()->isVisible());
    ASSERT_TRUE(row->playButton()->isVisible()) << "the alert keeps what was heard";
    QTest::mouseClick(row->acknowledgeButton(), Qt::LeftButton);
    const Clock::time_point answered = Clock::now();
    const std::size_t afterAnswer = out.recording.size();
    runEventLoopFor(50ms);
    EXPECT_EQ(app_->unacknowledgedAlerts(), 0);
    EXPECT_FALSE(pane->waitingLabel()->isVisible());
    EXPECT_FALSE(pane->acknowledgeAllButton()->isVisible());
    EXPECT_FALSE(row->acknowledgeButton()->isVisible());
    EXPECT_TRUE(row->acknowledgedLabel()->isVisible());
    EXPECT_TRUE(row->acknowledgedLabel()->text().startsWith(QStringLiteral("принято в ")));
    EXPECT_FALSE(banner->isVisible());
    runEventLoopFor(std::chrono::milliseconds(int(2 * alertRepeat * 1000)));
    for (const Clock::time_point ring : out.recording.onsets(afterAnswer)) {
        EXPECT_LT(std::chrono::duration<double>(ring - answered).count(), 0.1)
            << "rang after the answer";
    }

    // Its clip: the second of tone, on the default output.
    const std::size_t beforeClip = out.recording.size();
    QTest::mouseClick(row->playButton(), Qt::LeftButton);
    runEventLoopFor(2000ms);
    const std::vector<float> s = out.recording.samples();
    const auto [from, to] = loudSpan({s.begin() + std::ptrdiff_t(beforeClip), s.end()}, 0.02f);
    ASSERT_GT(to, from) << "the clip was not heard";
    EXPECT_NEAR(double(to - from) / 16000, 1.0, 0.15);
}
