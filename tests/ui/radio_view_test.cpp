// The radio sheet on a real AppState: keying through a real rigctld and Hamlib's dummy radio,
// the radio model chosen from the Hamlib library's own list, and what the sheet says while the
// chosen method still lacks a value.

#include "ui/radio_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include "core/radio_models.h"
#include "core/settings_keys.h"
#include "support/rigctld_support.h"
#include "ui/widgets/code_picker.h"
#include "widget_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

class Radio : public test::SheetTest<RadioView> {
  protected:
    void choose(const QString& method) {
        CodePicker* picker = sheet_->pttMethodPicker();
        const int index = picker->findData(method);
        ASSERT_GE(index, 0) << method.toStdString();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
        settle();
        EXPECT_EQ(app().settings().pttMethod(), method);
    }
    // The radio models the list shows now, by number.
    QList<int> shownRigs() const {
        QList<int> numbers;
        const QAbstractItemModel* model = sheet_->rigList()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            numbers << model->index(i, 0).data(Qt::UserRole).toInt();
        return numbers;
    }
    void search(const QString& text) {
        sheet_->rigSearchField()->setText(text);
        settle();
    }
    void clickRig(int number) {
        const QAbstractItemModel* model = sheet_->rigList()->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            if (index.data(Qt::UserRole).toInt() != number) continue;
            sheet_->rigList()->scrollTo(index);
            settle();
            const QRect row = sheet_->rigList()->visualRect(index);
            QTest::mouseClick(sheet_->rigList()->viewport(), Qt::LeftButton, {}, row.center());
            settle();
            return;
        }
        ADD_FAILURE() << "model " << number << " is not listed";
    }
};

QVariant stored(const char* key) {
    QSettings settings(QString::fromLatin1(SettingsKeys::organisation),
                       QString::fromLatin1(SettingsKeys::application));
    return settings.value(QLatin1String(key));
}

}  // namespace

TEST_F(Radio, KeysTheTransmitterForHalfASecondByEachMethod) {
    test::RigctldDaemon daemon;
    ASSERT_TRUE(daemon.running());
    RadioView& sheet = open();
    const auto check = [&]() -> QString {
        EXPECT_TRUE(sheet.checkButton()->isEnabled());
        QTest::mouseClick(sheet.checkButton(), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return !app().working().isOnAir && sheet.checkButton()->isEnabled() &&
                       !sheet.checkText()->text().endsWith(QStringLiteral("…")) &&
                       !sheet.checkText()->text().endsWith(QStringLiteral("включён"));
            },
            10s));
        EXPECT_TRUE(sheet.checkText()->isVisible()) << sheet.checkText()->text().toStdString();
        return sheet.checkText()->text();
    };
    const QString passed =
        QStringLiteral("Проверка прошла: передатчик включился на полсекунды и выключился");

    // VOX, as a new user has it: nothing to key, the button waits.
    EXPECT_EQ(app().settings().pttMethod(), QStringLiteral("vox"));
    EXPECT_FALSE(sheet.checkButton()->isEnabled());
    EXPECT_FALSE(sheet.pttAddressField()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.rigList()->isVisibleTo(&sheet));

    // rigctld: the address typed into its field; the radio is keyed for half a second.
    choose(QStringLiteral("rigctld"));
    ASSERT_TRUE(sheet.pttAddressField()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.pttPortField()->isVisibleTo(&sheet));
    sheet.pttAddressField()->setFocus();
    QTest::keyClicks(sheet.pttAddressField(), daemon.address());
    QTest::keyClick(sheet.pttAddressField(), Qt::Key_Tab);  // Return would close the sheet
    settle();
    EXPECT_EQ(app().settings().pttAddress(), daemon.address());
    EXPECT_EQ(stored(SettingsKeys::pttAddress).toString(), daemon.address());
    {
        test::PttWatch watch(daemon);
        ASSERT_TRUE(test::waitUntil([&] { return watch.state().has_value(); }, 5s));
        EXPECT_EQ(watch.state(), std::optional<bool>(false));
        EXPECT_EQ(check(), passed);
        test::runEventLoopFor(100ms);
        const auto on = watch.first(true);
        ASSERT_TRUE(on) << "the radio was never keyed";
        const auto off = watch.first(false, *on);
        ASSERT_TRUE(off) << "the radio was left keyed";
        const double held = std::chrono::duration<double>(*off - *on).count();
        std::cout << "measured: keyed for " << held * 1000 << " ms\n";
        EXPECT_NEAR(held, 0.5, 0.1);
        EXPECT_EQ(watch.state(), std::optional<bool>(false));
    }

    // A rigctld that is not there: said in the sheet, nothing keyed.
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(test::unusedPort());
    app().settings().set(Setting::pttAddress, nobody);
    settle();
    EXPECT_EQ(sheet.pttAddressField()->text(), nobody);
    EXPECT_TRUE(check().startsWith(QStringLiteral("Нет связи с rigctld по адресу ") + nobody))
        << sheet.checkText()->text().toStdString();

    // CAT just chosen: the sheet asks for the radio model and port, and shows no error yet;
    // the check waits until it can be made.
    choose(QStringLiteral("cat"));
    EXPECT_TRUE(sheet.rigList()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.pttPortField()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.pttNeedsText()->isVisible());
    EXPECT_TRUE(sheet.pttNeedsText()->text().startsWith(QStringLiteral("Выберите модель")))
        << sheet.pttNeedsText()->text().toStdString();
    EXPECT_FALSE(sheet.pttProblemText()->isVisible())
        << sheet.pttProblemText()->text().toStdString();
    EXPECT_FALSE(sheet.checkButton()->isEnabled());
    EXPECT_EQ(sheet.rigChoiceText()->text(), QStringLiteral("Модель не выбрана"));

    // Hamlib's dummy radio (model 1), found by its name and clicked, keys in process.
    search(QStringLiteral("hamlib dummy"));
    clickRig(1);
    EXPECT_EQ(app().settings().pttRigModel(), 1);
    EXPECT_EQ(stored(SettingsKeys::pttRigModel).toInt(), 1);
    EXPECT_EQ(sheet.rigChoiceText()->text(),
              QStringLiteral("Выбрана: ") + RadioView::rigText(1, "Hamlib", "Dummy"));
    EXPECT_FALSE(sheet.pttNeedsText()->isVisible());
    EXPECT_FALSE(sheet.pttProblemText()->isVisible());
    EXPECT_EQ(check(), passed);
}

// The list is Hamlib's own, and a search finds a model by maker and model in any order and
// spelling of its hyphens; a search that hides the chosen model leaves the choice alone.
TEST_F(Radio, TheRadioModelIsFoundByMakerAndModel) {
    store(SettingsKeys::pttMethod, QStringLiteral("cat"));
    start();
    RadioView& sheet = open();
    const QList<RadioModel>& all = RadioModels::all();
    ASSERT_GT(all.size(), 100);
    EXPECT_EQ(shownRigs().size(), all.size()) << "an empty search shows every model";

    struct Case {
        const char* search;
        int expected;  // among the models shown; 0: none is shown
    };
    const Case cases[] = {
        {"icom m710", 30003}, {"M710 ICOM", 30003},       {"ic7300", 3073}, {"IC-7300", 3073},
        {"yaesu 991", 1035},  {"kenwood ts-590sg", 2037}, {"30003", 30003}, {"icom m", 30003},
        {"7300", 3073},       {"no such radio", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        search(QString::fromLatin1(c.search));
        const QList<int> shown = shownRigs();
        if (c.expected == 0) {
            EXPECT_TRUE(shown.isEmpty());
            continue;
        }
        EXPECT_TRUE(shown.contains(c.expected));
        EXPECT_LT(shown.size(), 30) << "the search narrows the list";
    }

    search(QStringLiteral("icom m710"));
    clickRig(30003);
    EXPECT_EQ(app().settings().pttRigModel(), 30003);
    EXPECT_EQ(sheet.rigList()->currentIndex().data(Qt::UserRole).toInt(), 30003);
    // Searching on for another radio, without choosing it, keeps the Icom.
    search(QStringLiteral("yaesu"));
    search(QStringLiteral("yaesu ft-991"));
    EXPECT_EQ(app().settings().pttRigModel(), 30003);
    EXPECT_EQ(sheet.rigChoiceText()->text(),
              QStringLiteral("Выбрана: ") + RadioView::rigText(30003, "Icom", "IC-M710"));
    // A number stored by hand that Hamlib does not know is said, not hidden.
    app().settings().set(Setting::pttRigModel, 987654);
    settle();
    EXPECT_TRUE(sheet.rigChoiceText()->text().contains(QStringLiteral("987654")));
    EXPECT_FALSE(sheet.rigList()->currentIndex().isValid());
}

// What the chosen method still needs is asked for plainly; a value that cannot be used is said
// in red, in the sheet's own words: no message names a key of the settings store.
TEST_F(Radio, MessagesAskForWhatIsMissingAndNameNoSettingsKey) {
    struct Case {
        const char* name;
        QVariantMap settings;
        bool needs;    // a value is still to be given
        bool problem;  // a value given cannot be used
    };
    const Case cases[] = {
        {"CAT without a model", {{"pttMethod", "cat"}}, true, false},
        {"RTS without a port", {{"pttMethod", "rts"}}, true, false},
        {"CM108 without a device", {{"pttMethod", "cm108"}}, true, false},
        {"a malformed rigctld address",
         {{"pttMethod", "rigctld"}, {"pttAddress", "localhost"}},
         false,
         true},
        {"a lead-in longer than the limit",
         {{"pttMethod", "dtr"}, {"pttPort", "/dev/ttyS0"}, {"pttLeadIn", 5.0}, {"txLimit", 2.0}},
         false,
         true},
        {"usable", {{"pttMethod", "dtr"}, {"pttPort", "/dev/ttyS0"}}, false, false},
    };
    start();
    RadioView& sheet = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From a usable state, so that each case starts clean.
        app().settings().set(Setting::pttMethod, QStringLiteral("vox"));
        app().settings().set(Setting::pttLeadIn, 0.3);
        app().settings().set(Setting::txLimit, 60.0);
        app().settings().set(Setting::pttPort, QString());
        app().settings().set(Setting::pttAddress, QString());
        for (const SettingDescriptor& d : settingDescriptors()) {
            const QVariant value = c.settings.value(QLatin1String(d.key));
            if (value.isValid() && d.id != Setting::pttMethod) app().settings().set(d.id, value);
        }
        app().settings().set(Setting::pttMethod, c.settings.value("pttMethod"));
        settle();
        EXPECT_EQ(sheet.pttNeedsText()->isVisible(), c.needs)
            << sheet.pttNeedsText()->text().toStdString();
        EXPECT_EQ(sheet.pttProblemText()->isVisible(), c.problem)
            << sheet.pttProblemText()->text().toStdString();
        EXPECT_EQ(sheet.checkButton()->isEnabled(), !c.needs && !c.problem);
        for (const QLabel* text : {sheet.pttNeedsText(), sheet.pttProblemText()}) {
            if (!text->isVisible()) continue;
            for (const SettingDescriptor& d : settingDescriptors())
                EXPECT_FALSE(text->text().contains(QLatin1String(d.key)))
                    << text->text().toStdString();
        }
    }
}

// The timings, the waits, the front end and resuming are shown from the state and written to it.
TEST_F(Radio, ShowsAndWritesItsSettings) {
    store(SettingsKeys::pttMethod, QStringLiteral("rts"));
    store(SettingsKeys::pttLeadIn, 0.45);
    store(SettingsKeys::txLimit, 90.0);
    start();
    RadioView& sheet = open();
    EXPECT_DOUBLE_EQ(sheet.leadInBox()->value(), 0.45);
    EXPECT_DOUBLE_EQ(sheet.tailBox()->value(), app().settings().pttTail());
    EXPECT_DOUBLE_EQ(sheet.txLimitBox()->value(), 90.0);
    EXPECT_DOUBLE_EQ(sheet.channelWaitBox()->value(), app().settings().channelWait());
    EXPECT_DOUBLE_EQ(sheet.alertRepeatBox()->value(), app().settings().alertRepeat());
    EXPECT_EQ(sheet.retentionBox()->value(), app().settings().logbookRetention());
    EXPECT_EQ(sheet.frontEndBox()->isChecked(), app().settings().radioFrontEnd());
    EXPECT_TRUE(sheet.resumeListeningBox()->isChecked()) << "on by default";
    EXPECT_TRUE(sheet.liveTranscriptBox()->isChecked());
    EXPECT_DOUBLE_EQ(sheet.livePassIntervalBox()->value(), 1.0);
    EXPECT_TRUE(sheet.pttPortField()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.rigList()->isVisibleTo(&sheet));

    struct Case {
        const char* key;
        std::function<void()> edit;
        std::function<QVariant()> state;
        QVariant expected;
    };
    const Case cases[] = {
        {SettingsKeys::pttTail, [&] { sheet.tailBox()->setValue(0.35); },
         [&] { return app().settings().pttTail(); }, 0.35},
        {SettingsKeys::txLimit, [&] { sheet.txLimitBox()->setValue(45); },
         [&] { return app().settings().txLimit(); }, 45.0},
        {SettingsKeys::channelWait, [&] { sheet.channelWaitBox()->setValue(20); },
         [&] { return app().settings().channelWait(); }, 20.0},
        {SettingsKeys::alertRepeat, [&] { sheet.alertRepeatBox()->setValue(30); },
         [&] { return app().settings().alertRepeat(); }, 30.0},
        {SettingsKeys::logbookRetention, [&] { sheet.retentionBox()->setValue(365); },
         [&] { return app().settings().logbookRetention(); }, 365},
        {SettingsKeys::radioFrontEnd, [&] { sheet.frontEndBox()->click(); },
         [&] { return app().settings().radioFrontEnd(); }, !app().settings().radioFrontEnd()},
        {SettingsKeys::livePassInterval, [&] { sheet.livePassIntervalBox()->setValue(2.5); },
         [&] { return app().settings().livePassInterval(); }, 2.5},
        {SettingsKeys::liveTranscript, [&] { sheet.liveTranscriptBox()->click(); },
         [&] { return app().settings().liveTranscript(); }, false},
        {SettingsKeys::resumeListening, [&] { sheet.resumeListeningBox()->click(); },
         [&] { return app().settings().resumeListening(); }, false},
        {SettingsKeys::pttPort,
         [&] {
             sheet.pttPortField()->setFocus();
             QTest::keyClicks(sheet.pttPortField(), QStringLiteral(" /dev/ttyUSB1 "));
             QTest::keyClick(sheet.pttPortField(), Qt::Key_Tab);
         },
         [&] { return app().settings().pttPort(); }, QStringLiteral("/dev/ttyUSB1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        c.edit();
        settle();
        EXPECT_EQ(c.state(), c.expected);
        EXPECT_EQ(stored(c.key).toString(), c.expected.toString());
    }
    EXPECT_FALSE(sheet.livePassIntervalBox()->isEnabled()) << "an interval with nothing to time";
    // A change made elsewhere shows up in the field.
    app().settings().set(Setting::pttLeadIn, 1.0);
    settle();
    EXPECT_DOUBLE_EQ(sheet.leadInBox()->value(), 1.0);
}

// However the keying rows come and go, the sheet scrolls far enough to show all of it, and the
// wheel passing over a field on the way changes nothing.
TEST_F(Radio, ScrollingShowsAllOfTheSheetAndTheWheelChangesNoSetting) {
    store(SettingsKeys::pttMethod, QStringLiteral("rigctld"));
    start();
    QWidget window;  // the sheet stays within the window it belongs to
    window.resize(1240, 640);
    window.show();
    sheet_ = std::make_unique<RadioView>(&app(), &window);
    sheet_->show();
    settle();
    RadioView& sheet = *sheet_;
    auto* scroll = sheet.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (const QString& method :
         {QStringLiteral("rigctld"), QStringLiteral("vox"), QStringLiteral("cat")}) {
        SCOPED_TRACE(method.toStdString());
        app().settings().set(Setting::pttMethod, method);
        test::runEventLoopFor(100ms);
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
        test::runEventLoopFor(30ms);
        QWidget* last = sheet.retentionBox();
        const QPoint bottom = last->mapTo(scroll->viewport(), QPoint(0, last->height()));
        EXPECT_LE(bottom.y() + 10, scroll->viewport()->height());
    }
    EXPECT_LE(sheet.height(), window.height());

    // The wheel over a picker that has not got the focus is left to the sheet; the setting
    // stays.
    CodePicker* picker = sheet.pttMethodPicker();
    ASSERT_FALSE(picker->hasFocus());
    const QPointF at(picker->width() / 2.0, picker->height() / 2.0);
    QWheelEvent up(at, picker->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &up);
    test::runEventLoopFor(30ms);
    EXPECT_EQ(app().settings().pttMethod(), QStringLiteral("cat"));
    EXPECT_FALSE(up.isAccepted()) << "the picker kept the wheel";
    sheet_.reset();  // before the window that holds it
}
