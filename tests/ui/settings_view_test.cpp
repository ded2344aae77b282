/*
 * Drives the settings sheet through its real widgets and checks both directions: what a stored or
 * changed setting makes the sheet show, and what a click, key press or menu choice writes back to
 * the app state and to QSettings. The usual order is to store settings, start the app state where
 * a test calls for it, open the sheet, act, and then let pending events settle before reading the
 * widgets. Model and pack tests place generated files in temporary folders or serve them from a
 * local HTTP server. They wait on the app's working state, with a time limit, before they look at
 * the sheet.
 */
#include "ui/settings_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "core/settings_keys.h"
#include "models/model_download.h"
#include "models/model_store.h"
#include "packs/pack_catalog.h"
#include "support/http_test_server.h"
#include "support/pack_fixtures.h"
#include "support/rigctld_support.h"
#include "support/steered_whisper_model.h"
#include "ui/demo_notice.h"
#include "ui/pack_row_view.h"
#include "ui/widgets/code_picker.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"
#include "widget_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// TEST_F derives the test classes from this one, so the protected helper can be called directly in
// the test bodies.
class Sheet : public test::SheetTest<SettingsView> {
  protected:
    // A model folder under the models root, holding a generated model.
    QString placeModel(const QString& name) {
        // The root is read at the moment of the call, so a test that wants its own models root has
        // to store it before placing a model.
        const QString folder = QDir(app().settings().modelsRoot()).filePath(name);
        QDir().mkpath(folder);
        const QString source = test::steeredWhisperModel("radio check") + "/ggml-tiny.bin";
        // QFile::copy does not overwrite, so a name can be placed once per root. EXPECT is used
        // because the ASSERT macros need a function returning void, and this one returns the
        // folder.
        EXPECT_TRUE(QFile::copy(source, folder + "/ggml-tiny.bin"));
        return folder;
    }
};

// Answers the next folder dialog the code under test opens (a modal loop), as often as it
// takes while that dialog is shown (its file list fills in on another thread). The dialog's own
// complaints fail the test, and after ten seconds the dialog is rejected: a test may fail but
// never hang. The timer belongs to `owner`, so it goes with the view even when the test ends
// before its own deleteLater has been delivered.
void answerFolderDialog(QObject& owner, std::function<void(QFileDialog*)> answer) {
    // Arm this before the action that opens the dialog: that action blocks in the modal loop, and
    // the timer keeps firing inside it.
    auto* timer = new QTimer(&owner);
    // The callback outlives this function and captures by value, so whatever it has to change
    // between ticks sits behind shared pointers.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // The QPointer becomes null when the dialog is destroyed, so a later tick sees "no dialog" and
    // not a dangling pointer.
    auto target = std::make_shared<QPointer<QFileDialog>>();
    auto givenUp = std::make_shared<bool>(false);
    auto found = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ADD_FAILURE() << "the folder dialog said: " << box->text().toStdString();
                // Closing the complaint is one tick's work. The flag makes a later tick reject the
                // folder dialog itself, which ends the modal loop and lets the test go on to its
                // checks.
                box->reject();
                *givenUp = true;
                return;
            }
            auto* d = qobject_cast<QFileDialog*>(w);
            // The first visible dialog is latched: once found is set, this timer ignores later
            // dialogs, so a second dialog needs a second call with a timer of its own.
            if (!*found && d && d->isVisible()) *target = d, *found = true;
        }
        QFileDialog* dialog = target->data();
        if (!dialog || !dialog->isVisible()) {
            // Two ways to finish: the latched dialog has closed, or none appeared within ten
            // seconds. Before that, a missing dialog just means waiting for the next tick.
            if (*found || started->elapsed() > 10000) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        // The clock started when the helper was armed, not when the dialog appeared, so time spent
        // waiting for the dialog counts towards the ten seconds.
        if (*givenUp || started->elapsed() > 10000) {
            dialog->reject();
            return;
        }
        // Runs again on each tick while the dialog stays visible, so the answer must be harmless
        // when repeated.
        answer(dialog);
    });
    timer->start(50);
}

QVariant stored(const char* key) {
    QSettings settings(QString::fromLatin1(SettingsKeys::organisation),
                       QString::fromLatin1(SettingsKeys::application));
    return settings.value(QLatin1String(key));
}

}  // namespace

TEST(SheetTexts, SliderValueTexts) {
    struct Case {
        double value;
        QString sensitivity, delay, rate;
    };
    // Each value goes through all three formatters, whatever their real ranges. Sensitivity and
    // delay drop the fraction, so 9.8 reads 9 and 0.5 reads 0. The rate cases sit on both sides of
    // the two thresholds: 0.4199 is slow, 0.42 up to 0.4999 is medium, and 0.5 is already fast.
    const QList<Case> cases = {
        {9.8, "9 дБ над шумом", "9 с (успеть нажать PTT)", "быстро"},
        {0.42, "0 дБ над шумом", "0 с (успеть нажать PTT)", "средне"},
        {0.4199, "0 дБ над шумом", "0 с (успеть нажать PTT)", "медленно"},
        {0.5, "0 дБ над шумом", "0 с (успеть нажать PTT)", "быстро"},
        {0.4999, "0 дБ над шумом", "0 с (успеть нажать PTT)", "средне"},
        {25, "25 дБ над шумом", "25 с (успеть нажать PTT)", "быстро"},
        {3, "3 дБ над шумом", "3 с (успеть нажать PTT)", "быстро"},
    };
    for (const Case& c : cases) {
        // Names the value in a failure message, since all cases share the same three checks.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SettingsView::sensitivityValueText(c.value), c.sensitivity);
        EXPECT_EQ(SettingsView::pttDelayValueText(c.value), c.delay);
        EXPECT_EQ(SettingsView::speechRateValueText(c.value), c.rate);
    }
}

TEST_F(Sheet, SlidersShowAndWriteTheSettings) {
    store(SettingsKeys::sensitivity, 25.0);  // outside the slider's range
    store(SettingsKeys::speechRate, 0.42);
    start();
    SettingsView& sheet = open();
    EXPECT_EQ(sheet.sensitivityText()->text(), QStringLiteral("25 дБ над шумом"));
    // The handle can go no further than its maximum, while the label above still tells the real
    // value of 25.
    EXPECT_EQ(sheet.sensitivitySlider()->value(), sheet.sensitivitySlider()->maximum());
    EXPECT_DOUBLE_EQ(app().settings().sensitivity(), 25.0);  // shown, not clamped
    // Guards against the slider's limited position being written back merely because the sheet was
    // opened.
    EXPECT_DOUBLE_EQ(stored(SettingsKeys::sensitivity).toDouble(), 25.0);
    EXPECT_EQ(sheet.speechRateText()->text(), QStringLiteral("средне"));
    // Nothing was stored for the delay, so this is its starting value, and the one key step below
    // has to lead from 3 to 4.
    EXPECT_EQ(sheet.pttDelayText()->text(), QStringLiteral("3 с (успеть нажать PTT)"));

    // The other direction: the setting changes behind the open sheet, and the label has to follow.
    // 9.8 is cut to 9, as in the text cases above.
    app().settings().set(Setting::sensitivity, 9.8);
    settle();
    EXPECT_EQ(sheet.sensitivityText()->text(), QStringLiteral("9 дБ над шумом"));

    // The delay moves in whole seconds; each move is saved at once.
    sheet.pttDelaySlider()->setFocus();
    QTest::keyClick(sheet.pttDelaySlider(), Qt::Key_Right);
    settle();
    EXPECT_DOUBLE_EQ(app().settings().pttDelay(), 4.0);
    EXPECT_DOUBLE_EQ(stored(SettingsKeys::pttDelay).toDouble(), 4.0);
    EXPECT_EQ(sheet.pttDelayText()->text(), QStringLiteral("4 с (успеть нажать PTT)"));
    sheet.speechRateSlider()->setFocus();
    // End jumps to the slider's maximum, which stands for a rate of 0.6. That is above the 0.5
    // threshold, hence the "fast" text.
    QTest::keyClick(sheet.speechRateSlider(), Qt::Key_End);
    settle();
    EXPECT_DOUBLE_EQ(app().settings().speechRate(), 0.6);
    EXPECT_EQ(sheet.speechRateText()->text(), QStringLiteral("быстро"));
}

TEST_F(Sheet, VoicePickerShowsAndWritesWhichVoicesSpeak) {
    start();
    SettingsView& sheet = open();
    CodePicker* picker = sheet.voiceEnginePicker();
    EXPECT_EQ(picker->code(), QStringLiteral("auto"));
    const int espeak = picker->findData(QStringLiteral("espeak"));
    // findData gives -1 for a missing entry; stopping here keeps that from being used as an index
    // below.
    ASSERT_GE(espeak, 0);
    picker->setCurrentIndex(espeak);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the signal
    // is sent by hand to stand for the user picking the entry.
    emit picker->activated(espeak);
    settle();
    EXPECT_EQ(app().settings().voiceEngine(), QStringLiteral("espeak"));
    EXPECT_EQ(stored(SettingsKeys::voiceEngine).toString(), QStringLiteral("espeak"));
    // Back again from the settings side: the picker has to follow a change it did not make.
    app().settings().set(Setting::voiceEngine, QStringLiteral("auto"));
    settle();
    EXPECT_EQ(picker->code(), QStringLiteral("auto"));
}

TEST_F(Sheet, EmptyModelsRootExplainsAndStillOffersTheDownloads) {
    // The test names this folder but puts no model in it, so the list of models is empty.
    store(SettingsKeys::modelsRoot, home_.path() + "/models");
    SettingsView& sheet = open();
    EXPECT_EQ(sheet.modelsRootLabel()->text(), home_.path() + "/models");
    // The explanation and the picker take turns: with no models the text shows and the picker
    // hides; the next test checks the reverse.
    EXPECT_TRUE(sheet.noModelsText()->isVisible());
    EXPECT_FALSE(sheet.modelPicker()->isVisible());
    EXPECT_TRUE(sheet.downloadButton()->isEnabled());
    EXPECT_FALSE(sheet.downloadBar()->isVisible());
    QStringList labels;
    for (QAction* a : sheet.downloadButton()->menu()->actions()) {
        // Separators are actions too and would add entries of their own to the list of labels.
        if (!a->isSeparator()) labels << a->text();
    }
    // The hub's models in the transformers layout first (imported after the download), then
    // the ready-made ggml files.
    EXPECT_EQ(
        labels,
        (QStringList{
            QStringLiteral("Whisper tiny — самая быстрая, ошибается чаще всех, загрузка ~150 МБ"),
            QStringLiteral("Whisper base — быстрее, но ошибается чаще, загрузка ~290 МБ"),
            QStringLiteral("Whisper small — рекомендуется для 2 ядер, загрузка ~970 МБ"),
            QStringLiteral("Small — быстрая, ~260 МБ"),
            QStringLiteral("Large v3 Turbo — точнее, ~550 МБ")}));
    EXPECT_FALSE(sheet.demoNotice()->isVisible());  // no model at all is not the demo
    EXPECT_EQ(sheet.modelStateText()->text(), QStringLiteral("Модель не загружена"));
    EXPECT_TRUE(test::showsTone(sheet.modelStateText(), Theme::Tone::orange));
}

TEST_F(Sheet, ChoosingAModelLoadsItAndTheStateLineFollows) {
    store(SettingsKeys::modelsRoot, home_.path() + "/models");
    // Started before any model folder exists, so the state checked further down shows that listing
    // models does not load one.
    start();
    const QString first = placeModel(QStringLiteral("whisper-first"));
    const QString second = placeModel(QStringLiteral("whisper-second"));
    // Shown again after the folders appeared: the sheet lists them, nothing is loaded by it.
    SettingsView& sheet = open();
    ASSERT_TRUE(sheet.modelPicker()->isVisible());
    EXPECT_FALSE(sheet.noModelsText()->isVisible());
    EXPECT_EQ(sheet.modelPicker()->count(), 2);
    // The shown name is derived from the folder's name: "whisper-first" becomes "Whisper first".
    EXPECT_EQ(sheet.modelPicker()->itemText(0), QStringLiteral("Whisper first"));
    EXPECT_EQ(sheet.modelPicker()->currentIndex(), -1);  // modelFolder is none of them
    EXPECT_EQ(app().working().modelState, ModelState::none());

    // The spy must be in place before the key press, or the first change, to loading, could be
    // missed.
    QSignalSpy states(&app(), &AppState::modelStateChanged);
    sheet.modelPicker()->setFocus();
    // Setting the index from code only puts the picker on the first entry. The Down key then moves
    // to the second one as a user would, and that is the choice expected to load.
    sheet.modelPicker()->setCurrentIndex(0);
    QTest::keyClick(sheet.modelPicker(), Qt::Key_Down);
    ASSERT_TRUE(test::waitForSignals(states));
    EXPECT_EQ(states.at(0).at(0).value<ModelState>().kind, ModelState::Kind::loading);
    EXPECT_EQ(app().settings().modelFolder(), second);
    settle();
    EXPECT_EQ(sheet.modelPicker()->currentText(), QStringLiteral("Whisper second"));
    // Loading goes on while events are processed, so the model may already be ready by now; either
    // outcome is right.
    EXPECT_TRUE(
        sheet.modelStateText()->text().startsWith(QStringLiteral("Загружаю Whisper second")) ||
        app().working().modelState.isReady());
    ASSERT_TRUE(test::waitUntil([&] { return app().working().modelState.isReady(); }, 60s));
    settle();
    EXPECT_EQ(sheet.modelStateText()->text(), QStringLiteral("Готово: Whisper second"));
    EXPECT_TRUE(test::showsTone(sheet.modelStateText(), Theme::Tone::green));
    (void)first;
}

TEST_F(Sheet, FolderDialogHandsTheChosenFolderToTheState) {
    start();
    // Holds one model, so the count at the end shows that the sheet listed the new root.
    const QString chosen = home_.path() + "/elsewhere";
    QDir().mkpath(chosen + "/whisper-tiny");
    QFile::copy(test::steeredWhisperModel("radio check") + "/ggml-tiny.bin",
                chosen + "/whisper-tiny/ggml-tiny.bin");
    SettingsView& sheet = open();
    QString title;
    answerFolderDialog(sheet, [&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        // As a user would: the folder's path typed into the name field, then "Выбрать".
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // A failed ASSERT leaves only this callback, not the test. The dialog is then closed by
        // the helper's time limit.
        ASSERT_NE(name, nullptr);
        name->setText(chosen);
        // Queued, so the dialog closes from its own event loop after the timer callback has
        // returned, not in the middle of it.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    // Returns once the dialog's modal loop has ended, so the title and the new root can be checked
    // straight away.
    QTest::mouseClick(sheet.chooseFolderButton(), Qt::LeftButton);
    EXPECT_EQ(title, AppState::modelsRootDialogTitle());
    // Canonical paths are compared because a temporary folder may be reached through a symbolic
    // link, which would make equal folders differ as text.
    EXPECT_EQ(QDir(app().settings().modelsRoot()).canonicalPath(), QDir(chosen).canonicalPath());
    EXPECT_EQ(stored(SettingsKeys::modelsRoot).toString(), app().settings().modelsRoot());
    settle();
    EXPECT_EQ(sheet.modelsRootLabel()->text(), app().settings().modelsRoot());
    EXPECT_EQ(sheet.modelPicker()->count(), 1);

    // Cancelling changes nothing.
    const QString before = app().settings().modelsRoot();
    answerFolderDialog(sheet, [](QFileDialog* dialog) { dialog->reject(); });
    // Opens the dialog by a direct call this time, which blocks like the click did until the armed
    // answer rejects it.
    sheet.chooseModelsRoot();
    EXPECT_EQ(app().settings().modelsRoot(), before);
}

TEST_F(Sheet, DownloadMenuIsDisabledWhileADownloadRuns) {
    const QByteArray model = [] {
        QFile f(test::steeredWhisperModel("radio check") + "/ggml-tiny.bin");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    quorvane::testing::HttpTestServer server;
    quorvane::testing::HttpRoute route = quorvane::testing::HttpRoute::file(model);
    // Eight pieces of this size cover the file: 800 bytes would give pieces of 101, seven making
    // 707 and the eighth carrying the last 93. The added 1 makes up for the rounding down of the
    // division. The slow pace leaves time to see the bar move.
    route.trickleBytes = model.size() / 8 + 1;
    route.trickleIntervalMs = 100;
    const ModelVariant& small = ModelDownload::variants().at(0);
    // The path has to match what the app builds from the endpoint, the repository "test/models"
    // stored below and the variant's file name.
    server.serve(QByteArray("/test/models/resolve/main/") + small.file.toUtf8(), route);
    store(SettingsKeys::hubEndpoint, server.url("").toString(QUrl::StripTrailingSlash));
    store(SettingsKeys::modelRepository, QStringLiteral("test/models"));
    store(SettingsKeys::modelsRoot, home_.path() + "/models");
    SettingsView& sheet = open();

    for (QAction* a : sheet.downloadButton()->menu()->actions()) {
        // The entry is found by its label. If no label matched, nothing would be triggered and the
        // wait below would fail.
        if (a->text() == small.label) a->trigger();
    }
    ASSERT_TRUE(test::waitUntil([&] { return app().working().downloadProgress.has_value(); }, 10s));
    settle();
    EXPECT_FALSE(sheet.downloadButton()->isEnabled());
    EXPECT_TRUE(sheet.downloadBar()->isVisible());
    EXPECT_EQ(sheet.downloadBar()->width(), 160);
    // Keeps the highest value seen so far, so only a rise above it counts as movement and a drop
    // does not.
    int lastValue = sheet.downloadBar()->value();
    bool moved = false;
    while (app().working().downloadProgress) {
        // The event loop has to run here, as the download, its progress and the bar advance
        // through events. The loop ends when the state clears its progress.
        test::runEventLoopFor(20ms);
        if (sheet.downloadBar()->value() > lastValue) moved = true;
        lastValue = std::max(lastValue, sheet.downloadBar()->value());
    }
    EXPECT_TRUE(moved);
    settle();
    EXPECT_FALSE(sheet.downloadBar()->isVisible());
    EXPECT_TRUE(sheet.downloadButton()->isEnabled());
    // The new model is listed and loads.
    EXPECT_EQ(sheet.modelPicker()->count(), 1);
    // Loading may still be under way, so any state other than none will do; the status text is
    // printed to explain a failure.
    EXPECT_NE(app().working().modelState.kind, ModelState::Kind::none)
        << app().working().status.toStdString();
}

TEST_F(Sheet, WhileTheDemoModelIsInUseALineSaysSoAndOffersTheRecommendedModel) {
    QTemporaryDir shipped;
    // The demo sits in a bundled root apart from the user's models root, which has no model yet.
    // Its content is the same generated model the other tests use.
    QDir().mkpath(shipped.filePath("whisper-demo"));
    ASSERT_TRUE(QFile::copy(test::steeredWhisperModel("radio check") + "/ggml-tiny.bin",
                            shipped.filePath("whisper-demo/ggml-demo.bin")));
    quorvane::testing::HttpTestServer server;  // serves nothing: every file is a 404
    store(SettingsKeys::hubEndpoint, QString::fromLatin1(server.origin()));
    store(SettingsKeys::modelsRoot, home_.path() + "/models");
    AppState::Options options;
    options.bundledModelsRoot = shipped.path();
    start(options);
    ASSERT_TRUE(test::waitUntil([&] { return app().working().modelState.isReady(); }, 60s));
    // A precondition for the rest: the notice would prove nothing if some other model had been
    // picked.
    ASSERT_TRUE(ModelStore::isDemo(app().settings().text(Setting::modelFolder)));
    SettingsView& sheet = open();
    EXPECT_TRUE(sheet.demoNotice()->isVisible());
    EXPECT_EQ(sheet.demoNotice()->textLabel()->text(),
              QStringLiteral("Демо-модель: понимает только синтетическую речь из примеров — для "
                             "эфира скачайте настоящую модель"));
    EXPECT_TRUE(sheet.demoNotice()->downloadButton()->isEnabled());

    // Its button asks the hub for the recommended model; the failure is said, the line stays.
    QTest::mouseClick(sheet.demoNotice()->downloadButton(), Qt::LeftButton);
    // The order of the two waits matters. Progress is also empty before the download begins, so
    // waiting for that alone could succeed at once; a request seen first proves the download had
    // started.
    ASSERT_TRUE(test::waitUntil([&] { return !server.requests().isEmpty(); }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return !app().working().downloadProgress; }, 10s));
    settle();
    // The request shows which model counts as recommended, whisper-small in the transformers
    // layout, and that its config.json is asked for first.
    EXPECT_EQ(server.requests().first().path,
              QByteArray("/openai/whisper-small/resolve/main/config.json"));
    EXPECT_TRUE(app().working().status.startsWith(QStringLiteral("Не удалось скачать: ")))
        << app().working().status.toStdString();
    EXPECT_TRUE(sheet.demoNotice()->isVisible());
    EXPECT_TRUE(sheet.demoNotice()->downloadButton()->isEnabled());

    // A real model in use: the line goes.
    const QString real = placeModel(QStringLiteral("whisper-real"));
    app().loadModel(real);
    ASSERT_TRUE(test::waitUntil([&] { return app().working().modelState.isReady(); }, 60s));
    settle();
    EXPECT_FALSE(sheet.demoNotice()->isVisible());
}

TEST_F(Sheet, PackRowsShowTheirStateAndOfferWhatCanBeDownloaded) {
    // en>ru installed; ru>de reachable through English from the catalogue; de>ru nowhere.
    quorvane::testing::placePack(packsRoot(), PackPair{"en", "ru"}, "model");
    // Both links ru>en and en>de are listed, which makes ru>de reachable in two steps. No entry
    // leads out of de, so de>ru has no route. The addresses are not fetched here, as the test
    // presses no download button.
    const auto catalog = PackCatalog::parse(R"({"format": 1, "packs": [
        {"from": "ru", "to": "en", "version": "1.0", "urls": ["https://example.org/ru_en.argosmodel"]},
        {"from": "en", "to": "de", "version": "1.0", "urls": ["https://example.org/en_de.argosmodel"]}
    ]})");
    ASSERT_TRUE(catalog);
    store(SettingsKeys::myTarget, QStringLiteral("de"));
    AppState::Options options;
    options.packCatalog = *catalog;
    start(options);
    SettingsView& sheet = open();
    // Besides waiting for the rows to appear, this guards the loop below, which uses the row
    // number as an index into the three expected entries.
    ASSERT_TRUE(test::waitUntil([&] { return sheet.packRows().size() == 3; }, 10s));
    settle();
    struct Expected {
        QString pair, state;
        Theme::Tone tone;
        bool button;
    };
    // Listed in the order the sheet shows the rows. A button is expected only where something can
    // be fetched: not for an installed pair, and not for one without a route.
    const QList<Expected> expected = {
        {"Английский → Русский", "установлен", Theme::Tone::green, false},
        {"Русский → Немецкий", "нужно скачать", Theme::Tone::orange, true},
        {"Немецкий → Русский", "не поддерживается", Theme::Tone::orange, false},
    };
    const QList<PackRowView*> rows = sheet.packRows();
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].pair.toStdString());
        EXPECT_EQ(rows[i]->pairLabel()->text(), expected[i].pair);
        EXPECT_EQ(rows[i]->stateLabel()->text(), expected[i].state);
        EXPECT_TRUE(test::showsTone(rows[i]->stateLabel(), expected[i].tone));
        EXPECT_EQ(rows[i]->downloadButton()->isVisible(), expected[i].button);
    }
    // A refresh with the same answer keeps the row widgets.
    QSignalSpy refreshed(&app(), &AppState::packStatusChanged);
    QTest::mouseClick(sheet.refreshPacksButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitForSignals(refreshed));
    settle();
    // The lists hold pointers, so equality means the very same widgets in the same order, not new
    // ones with the same text.
    EXPECT_EQ(sheet.packRows(), rows);
}

TEST_F(Sheet, ADemoPackRowSaysSoAndOffersTheRealPack) {
    QTemporaryDir shipped;
    // en>ru comes from the bundled root and ru>en from the user's own packs root; that difference
    // alone should make the first row a demo.
    quorvane::testing::placePack(shipped.path(), PackPair{"en", "ru"}, "model");
    quorvane::testing::placePack(packsRoot(), PackPair{"ru", "en"}, "model");
    AppState::Options options;
    options.bundledPacksRoot = shipped.path();
    start(options);
    SettingsView& sheet = open();
    ASSERT_TRUE(test::waitUntil([&] { return sheet.packRows().size() == 2; }, 10s));
    settle();
    const QList<PackRowView*> rows = sheet.packRows();
    EXPECT_EQ(rows[0]->pairLabel()->text(), QStringLiteral("Английский → Русский"));
    EXPECT_EQ(rows[0]->stateLabel()->text(), QStringLiteral("демо-пакет"));
    // The demo pack counts as working, hence green like an installed one, but its row still offers
    // the download of the real pack.
    EXPECT_TRUE(test::showsTone(rows[0]->stateLabel(), Theme::Tone::green));
    EXPECT_TRUE(rows[0]->downloadButton()->isVisible());
    EXPECT_EQ(rows[1]->stateLabel()->text(), QStringLiteral("установлен"));
    EXPECT_FALSE(rows[1]->downloadButton()->isVisible());
}

TEST_F(Sheet, APreparedPairShowsItsProgressAndTheOtherButtonsWait) {
    // A pack archive served slowly from this machine; its model is no model, so the
    // preparation ends with an error once downloaded: the rows return to their buttons.
    QTemporaryDir work;
    const QString archive = work.filePath("en_ru.argosmodel");
    quorvane::testing::writeZip(
        archive, quorvane::testing::packItems(PackPair{"en", "ru"}, "translate-en_ru",
                                              QByteArray(64 * 1024, 'x')));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    quorvane::testing::HttpTestServer server;
    quorvane::testing::HttpRoute route = quorvane::testing::HttpRoute::file(file.readAll());
    // Sent in small slices so that the progress lasts long enough for the checks made during the
    // download.
    route.trickleBytes = 4096;
    route.trickleIntervalMs = 40;
    server.serve("/en_ru.argosmodel", route);
    // Both pairs point to the same archive. ru>en only needs to be downloadable so that its row
    // has a button; that button is not pressed. One arg() call fills both addresses, because it
    // replaces every occurrence of %1.
    const auto catalog = PackCatalog::parse(QStringLiteral(R"({"format": 1, "packs": [
        {"from": "en", "to": "ru", "version": "1.0", "urls": ["%1"]},
        {"from": "ru", "to": "en", "version": "1.0", "urls": ["%1"]}
    ]})")
                                                .arg(server.url("/en_ru.argosmodel").toString())
                                                .toUtf8());
    ASSERT_TRUE(catalog);
    AppState::Options options;
    options.packCatalog = *catalog;
    start(options);
    SettingsView& sheet = open();
    ASSERT_TRUE(test::waitUntil([&] { return sheet.packRows().size() == 2; }, 10s));
    settle();
    PackRowView* enRu = sheet.packRows().at(0);
    PackRowView* ruEn = sheet.packRows().at(1);
    // Confirms the order of the rows before the test relies on which of them gets clicked.
    ASSERT_EQ(enRu->row().id(), QStringLiteral("en>ru"));
    ASSERT_TRUE(enRu->downloadButton()->isVisible());

    QTest::mouseClick(enRu->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return app().working().packProgress.has_value(); }, 10s));
    settle();
    // The row being prepared swaps its button for a bar, while the other row keeps its button
    // visible but disabled.
    EXPECT_FALSE(enRu->downloadButton()->isVisible());
    EXPECT_TRUE(enRu->progressBar()->isVisible());
    EXPECT_TRUE(ruEn->downloadButton()->isVisible());
    EXPECT_FALSE(ruEn->downloadButton()->isEnabled());
    EXPECT_FALSE(ruEn->progressBar()->isVisible());

    // Waits for the whole preparation to end, not just for the download progress to go, since the
    // buttons are expected back only after that.
    ASSERT_TRUE(test::waitUntil([&] { return !app().working().prepConfig.has_value(); }, 30s));
    settle();
    // The rows are asked for again, so these checks do not depend on the earlier widgets having
    // survived the preparation.
    for (PackRowView* row : sheet.packRows()) {
        EXPECT_FALSE(row->progressBar()->isVisible());
        EXPECT_TRUE(row->downloadButton()->isEnabled());
    }
}

// The radio group: the fields a keying method needs, and "Проверить", which keys the
// transmitter for half a second and says how it went. The radio side is Hamlib's dummy behind
// a private rigctld (its PTT watched over a connection of its own) and in process.
