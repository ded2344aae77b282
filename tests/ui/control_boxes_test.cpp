// The device, language and reply boxes on a real AppState (no sound server in this binary:
// the device list is empty; the device pickers with real devices are tested in pulse/).

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "core/settings_keys.h"
#include "language/langs.h"
#include "language/request_templates.h"
#include "support/shown_state.h"
#include "ui/device_picker.h"
#include "ui/devices_box.h"
#include "ui/languages_box.h"
#include "ui/mayday_form.h"
#include "ui/reply_box.h"
#include "ui/widgets/code_picker.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"
#include "widget_support.h"

using namespace quorvane;
using quorvane::test::showState;
using namespace std::chrono_literals;

namespace {

// Texts come back in row order, so comparing the result with a list checks the order of the
// entries as well as their wording. The current selection plays no part.
QStringList entries(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// Reads through a QSettings object of its own, so a test can tell what was saved under the key
// from what AppState holds. A missing key gives an invalid QVariant, whose toString() is empty.
QVariant stored(const char* key) {
    QSettings settings(QString::fromLatin1(SettingsKeys::organisation),
                       QString::fromLatin1(SettingsKeys::application));
    return settings.value(QLatin1String(key));
}

// Shared set-up for the tests below. A test first puts any saved preferences in place with
// store(), then calls start(), and only then builds a box with show(), because the box is
// constructed on app(). After that it changes the state or the widgets, calls settle() and checks
// the other side.
class Boxes : public test::WidgetTest {
  protected:
    // Builds a box on the running AppState at a fixed width of 372, as tall as its size hint asks.
    // The caller owns the box through the unique_ptr, so it is destroyed when the test body ends,
    // before the fixture that holds the AppState is torn down.
    template <class Box>
    std::unique_ptr<Box> show() {
        auto box = std::make_unique<Box>(&app());
        box->resize(372, box->sizeHint().height());
        box->show();
        settle();
        return box;
    }
    // Lets the event loop run for a fixed 30 ms so that queued signals, relayouts and show or hide
    // events are handled before a check. It waits for no particular condition: work that may take
    // longer needs waitUntil() or waitForSignals().
    void settle() { test::runEventLoopFor(30ms); }
};

}  // namespace

// Drives the buttons from the state, not by clicks: showState() edits WorkingState and the box has
// to follow. Only the last part presses a button, to check the way back from the widget to the
// state.
TEST_F(Boxes, ListenAndRecordButtonsFollowThePipelines) {
    start();
    auto box = show<DevicesBox>();
    TintButton* listen = box->listenButton();
    TintButton* record = box->recordButton();
    // The Active group is named explicitly so that the expected accent does not depend on whether
    // the test window has the focus.
    const QColor accent = box->palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(listen->text(), QStringLiteral("Слушать"));
    EXPECT_EQ(listen->symbol(), Symbol::ear);
    // The desktop's accent, darkened where its own highlighted text would not be legible on it.
    EXPECT_NEAR(listen->fillColor().hslHue(), accent.hslHue(), 3);
    // Equal lightness is allowed: an accent that is legible already may be used as it is, and a
    // darkened one keeps its hue to within 3 degrees.
    EXPECT_LE(listen->fillColor().lightness(), accent.lightness());
    EXPECT_GE(Theme::contrast(listen->fillColor(), listen->labelColor()), Theme::legibleContrast);
    EXPECT_EQ(record->text(), QStringLiteral("Записать мою речь"));
    EXPECT_EQ(record->symbol(), Symbol::microphone);
    // The level meter is dimmed to a quarter while nothing is listened to, and reaches full
    // opacity once isListening is set below.
    EXPECT_DOUBLE_EQ(box->levelOpacity(), 0.25);

    showState(app(), [&](WorkingState& s) { s.isListening = true; });
    showState(app(), [&](WorkingState& s) { s.level = 0.5; });
    showState(app(), [&](WorkingState& s) { s.isRecordingMine = true; });
    settle();
    EXPECT_EQ(listen->text(), QStringLiteral("Остановить"));
    EXPECT_EQ(listen->symbol(), Symbol::stop);
    EXPECT_LT(listen->fillColor().hslSaturationF(), 0.1);  // gray while listening
    EXPECT_GE(Theme::contrast(listen->fillColor(), listen->labelColor()), Theme::legibleContrast);
    EXPECT_DOUBLE_EQ(box->levelOpacity(), 1.0);
    // The level is a fraction of the meter's range, so 0.5 stands at half the maximum. The
    // division is on integers: a maximum of 101 would expect 50.
    EXPECT_EQ(box->levelMeter()->value(), box->levelMeter()->maximum() / 2);
    EXPECT_EQ(record->text(), QStringLiteral("Стоп"));
    EXPECT_EQ(record->symbol(), Symbol::stopCircle);
    EXPECT_EQ(record->tint(), Theme::tone(Theme::Tone::red, box->palette()));
    EXPECT_TRUE(record->isEnabled());  // so that the recording can be ended

    // Recognising the recording: no second recording; listening is never disabled.
    showState(app(), [&](WorkingState& s) { s.isRecordingMine = false; });
    // The recording flag is cleared first and the busy flag set after it, the order in which a
    // recording turns into recognition. Only the settled result is checked: record disabled,
    // listen still enabled.
    showState(app(), [&](WorkingState& s) { s.isBusyMine = true; });
    settle();
    EXPECT_FALSE(record->isEnabled());
    EXPECT_TRUE(listen->isEnabled());
    showState(app(), [&](WorkingState& s) { s.isBusyMine = false; });
    showState(app(), [&](WorkingState& s) { s.isListening = false; });
    settle();
    EXPECT_TRUE(record->isEnabled());
    EXPECT_EQ(listen->text(), QStringLiteral("Слушать"));

    // Pressing listen without a model: the start is refused and the button stays "off".
    QTest::mouseClick(listen, Qt::LeftButton);
    settle();
    // State and caption are both checked, so a button that switched its own text without the
    // pipeline having started would be caught.
    EXPECT_FALSE(app().working().isListening);
    EXPECT_EQ(listen->text(), QStringLiteral("Слушать"));
    EXPECT_TRUE(listen->isEnabled());
}

// The captions say what the skipper wires, the meter says what it measures, and the radio's
// input set to the skipper's own microphone (also both on the system default) is warned about.
TEST_F(Boxes, DevicesAreNamedFromTheSkippersSideAndOneInputForBothIsWarnedAbout) {
    start();
    auto box = show<DevicesBox>();
    EXPECT_EQ(box->radioInputPicker()->titleLabel()->text(), QStringLiteral("Звук из рации"));
    EXPECT_EQ(box->myMicPicker()->titleLabel()->text(), QStringLiteral("Мой микрофон"));
    EXPECT_EQ(box->outputPicker()->titleLabel()->text(), QStringLiteral("Звук в рацию"));
    EXPECT_EQ(box->levelCaption()->text(), QStringLiteral("Громкость звука из рации"));
    // The meter itself has no text, so a screen reader gets the caption's wording as its name.
    EXPECT_EQ(box->levelMeter()->accessibleName(), box->levelCaption()->text());
    // geometry() is relative to the parent widget, so this comparison holds as long as the caption
    // and the meter share one parent.
    EXPECT_LT(box->levelCaption()->geometry().bottom(), box->levelMeter()->geometry().top());

    // One choice of the two input devices. An empty UID means the system default, so two empty
    // UIDs count as the same device, just like two equal names.
    struct Case {
        const char* name;
        QString radio;
        QString mic;
        bool warned;
    };
    const Case cases[] = {
        {"a first start: both on the system default", {}, {}, true},
        {"the radio on a USB interface", QStringLiteral("alsa_input.usb-radio"), {}, false},
        {"both on the same USB interface", QStringLiteral("alsa_input.usb-radio"),
         QStringLiteral("alsa_input.usb-radio"), true},
        {"two devices", QStringLiteral("alsa_input.usb-radio"),
         QStringLiteral("alsa_input.pci-builtin"), false},
    };
    // All the rows run on the same box, so the warning has to go on, off, on and off again. That
    // checks that it is withdrawn as well as raised.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app().settings().set(Setting::radioInputUID, c.radio);
        // Both UIDs are set before settling, because the state between the two calls belongs to no
        // row: going from the second row to the third, the radio input is already right and only
        // the microphone changes.
        app().settings().set(Setting::myMicUID, c.mic);
        settle();
        EXPECT_EQ(box->sameInputWarning()->isVisible(), c.warned);
    }
    // The last row has hidden the warning by now. Its text can still be read, since text() does
    // not depend on visibility.
    EXPECT_TRUE(
        box->sameInputWarning()->text().contains(QStringLiteral("одно и то же устройство")));
}

TEST_F(Boxes, DevicePickersWithoutDevicesOfferTheSystemDefaultOnly) {
    // Saved before start() so that the application comes up with a device that the empty device
    // list cannot offer.
    store(SettingsKeys::radioInputUID, QStringLiteral("alsa_input.usb-radio"));
    start();
    auto box = show<DevicesBox>();
    for (DevicePicker* picker :
         {box->radioInputPicker(), box->myMicPicker(), box->outputPicker()}) {
        EXPECT_EQ(entries(picker->comboBox()),
                  QStringList{QStringLiteral("Системное по умолчанию")});
        EXPECT_EQ(picker->comboBox()->accessibleName(), picker->titleLabel()->text());
    }
    // A remembered device that is not there: nothing selected, the UID kept.
    EXPECT_EQ(box->radioInputPicker()->comboBox()->currentIndex(), -1);
    // Nothing was saved for the microphone, so its UID is empty and row 0, the system default, is
    // selected. The radio input above has a UID without a row and therefore shows no selection.
    EXPECT_EQ(box->myMicPicker()->comboBox()->currentIndex(), 0);
    EXPECT_EQ(app().settings().radioInputUID(), QStringLiteral("alsa_input.usb-radio"));

    // Choosing "Системное по умолчанию" stores the empty UID.
    QComboBox* combo = box->radioInputPicker()->comboBox();
    combo->setFocus();
    // From "nothing selected" the Down key moves to row 0. A key press makes QComboBox emit
    // activated() as a user's choice does, which a call to setCurrentIndex() would not.
    QTest::keyClick(combo, Qt::Key_Down);
    settle();
    EXPECT_EQ(app().settings().radioInputUID(), QString());
    // A missing key would also read as an empty string here, so this proves that the old UID is
    // gone from the settings, not that an empty value was written.
    EXPECT_EQ(stored(SettingsKeys::radioInputUID).toString(), QString());
    EXPECT_EQ(combo->currentIndex(), 0);

    QTest::mouseClick(box->refreshButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(app().working().status, QStringLiteral("Найдено устройств: 0 входов, 0 выходов"));
}

// Checks that both pickers are built from the language table, that a saved code selects its row,
// and that a choice made by keyboard reaches the settings.
TEST_F(Boxes, LanguagePickers) {
    store(SettingsKeys::myTarget, QStringLiteral("de"));
    start();
    auto box = show<LanguagesBox>();
    const QList<Lang>& table = Langs::all();
    QStringList air{QStringLiteral("Авто")}, target;
    for (const Lang& lang : table) {
        air << lang.name;
        // Russian is the source of the outgoing direction, so it is left out as a target but stays
        // in the list for the air.
        if (lang.code != QStringLiteral("ru")) target << QStringLiteral("Русский → ") + lang.name;
    }
    EXPECT_EQ(entries(box->airPicker()), air);
    // The table holds 13 languages: with "Авто" that makes 14 rows here, and without Russian 12 in
    // the target picker. The fixed numbers catch a change of the table that the lists built from
    // it would simply follow.
    EXPECT_EQ(box->airPicker()->count(), 14);
    EXPECT_EQ(entries(box->targetPicker()), target);
    EXPECT_EQ(box->targetPicker()->count(), 12);
    EXPECT_EQ(box->airPicker()->currentText(), QStringLiteral("Авто"));
    EXPECT_EQ(box->targetPicker()->currentText(),
              QStringLiteral("Русский → ") + Langs::find(QStringLiteral("de")).name);
    EXPECT_EQ(box->airPicker()->accessibleName(), QStringLiteral("Язык эфира"));
    EXPECT_EQ(box->targetPicker()->accessibleName(), QStringLiteral("Моя речь"));

    // Choosing saves the code and refreshes the pack table.
    QSignalSpy packs(&app(), &AppState::packStatusChanged);
    // The cast is unchecked, so airPicker() must really return a CodePicker. Its rows carry the
    // language code as item data, which is what findData() looks up.
    auto* picker = static_cast<CodePicker*>(box->airPicker());
    const int english = picker->findData(QStringLiteral("en"));
    picker->setFocus();
    // Starts one row above English so that a single Down key lands on it as a user's choice. The
    // row above exists because "Авто" comes first in the list.
    picker->setCurrentIndex(english - 1);
    QTest::keyClick(picker, Qt::Key_Down);
    settle();
    EXPECT_EQ(app().settings().airLang(), QStringLiteral("en"));
    EXPECT_EQ(stored(SettingsKeys::airLang).toString(), QStringLiteral("en"));
    EXPECT_TRUE(test::waitForSignals(packs));
}

// Walks one box through its states in turn: empty, typed, composed, speaking, on air, waiting for
// the channel. Each part sets its flags back before the next begins, so the order of the parts
// matters.
TEST_F(Boxes, ReplyBoxTransmitAndTexts) {
    start();
    auto box = show<ReplyBox>();
    TintButton* transmit = box->transmitButton();
    EXPECT_EQ(transmit->text(), QStringLiteral("Передать в эфир"));
    EXPECT_FALSE(transmit->isEnabled());
    EXPECT_TRUE(box->composeButton()->isEnabled());
    EXPECT_FALSE(box->stopButton()->isVisible());
    EXPECT_EQ(box->outgoingLangLabel()->text(), QStringLiteral("Озвучится: Английский"));
    EXPECT_FALSE(box->spokenOriginalLabel()->isVisible());
    EXPECT_FALSE(box->backTranslationLabel()->isVisible());
    // The height is taken from the widget around the editor, not from the editor. The Mayday test
    // uses the same 105 to show that this area grows with a longer text.
    EXPECT_GE(box->outgoingEditor()->parentWidget()->height(), 105);

    // Spaces count as text for the button (the pipeline ignores them when pressed).
    QTest::keyClicks(box->outgoingEditor(), QStringLiteral("   "));
    settle();
    EXPECT_EQ(app().working().outgoingText, QStringLiteral("   "));
    EXPECT_TRUE(transmit->isEnabled());
    // Clearing the editor has to reach the state as typing does, or the button would stay enabled
    // with nothing to send.
    box->outgoingEditor()->clear();
    settle();
    EXPECT_FALSE(transmit->isEnabled());

    // The form: each edit assigns the fields, which are saved at once.
    QTest::keyClicks(box->marinaField(), QStringLiteral("Marina Kaldera"));
    QTest::keyClicks(box->boatField(), QStringLiteral("Nordlys"));
    settle();
    // The fields are compared as a whole, so this also shows that the untouched callsign stayed
    // empty.
    EXPECT_EQ(app().settings().fields(), (RequestFields{QStringLiteral("Marina Kaldera"),
                                                        QStringLiteral("Nordlys"), QString()}));
    EXPECT_EQ(stored(SettingsKeys::boat).toString(), QStringLiteral("Nordlys"));
    EXPECT_EQ(box->marinaField()->placeholderText(), QStringLiteral("название"));
    EXPECT_EQ(box->callsignField()->placeholderText(), QStringLiteral("необязательно"));

    // Composing fills the text, enables transmit and empties the Russian original.
    showState(app(), [&](WorkingState& s) { s.spokenOriginal = QStringLiteral("Просим место"); });
    settle();
    EXPECT_TRUE(box->spokenOriginalLabel()->isVisible());
    EXPECT_EQ(box->spokenOriginalLabel()->text(), QStringLiteral("Оригинал: Просим место"));
    QTest::mouseClick(box->composeButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(box->outgoingEditor()->toPlainText().contains(QStringLiteral("Nordlys")));
    // The composed text must be the same in the editor and in the state, which is where the other
    // tests read the text from.
    EXPECT_EQ(box->outgoingEditor()->toPlainText(), app().working().outgoingText);
    EXPECT_TRUE(transmit->isEnabled());
    EXPECT_FALSE(box->spokenOriginalLabel()->isVisible());
    EXPECT_EQ(app().working().status, QStringLiteral("Запрос составлен"));

    // While a reply is being spoken.
    showState(app(), [&](WorkingState& s) { s.isSpeaking = true; });
    settle();
    EXPECT_EQ(transmit->text(), QStringLiteral("Передаю…"));
    EXPECT_FALSE(transmit->isEnabled());
    EXPECT_TRUE(box->stopButton()->isVisible());
    EXPECT_TRUE(box->composeButton()->isEnabled());
    EXPECT_TRUE(box->outgoingEditor()->isEnabled());
    EXPECT_FALSE(box->onAirLabel()->isVisible()) << "VOX: the program does not hold the key";
    // Speaking and holding the key are separate flags: isSpeaking alone changes the buttons, and
    // the on-air label appears only with isOnAir.
    showState(app(), [&](WorkingState& s) { s.isOnAir = true; });
    settle();
    EXPECT_TRUE(box->onAirLabel()->isVisible());
    showState(app(), [&](WorkingState& s) { s.isOnAir = false; });
    showState(app(), [&](WorkingState& s) { s.isSpeaking = false; });
    settle();
    EXPECT_EQ(transmit->text(), QStringLiteral("Передать в эфир"));
    EXPECT_FALSE(box->stopButton()->isVisible());
    EXPECT_FALSE(box->onAirLabel()->isVisible());

    // While it waits for a busy channel, pressing again sends at once; Stop gives it up.
    showState(app(), [&](WorkingState& s) { s.isWaitingForChannel = true; });
    settle();
    EXPECT_EQ(transmit->text(), QStringLiteral("Передать сразу"));
    EXPECT_TRUE(transmit->isEnabled());
    EXPECT_TRUE(box->stopButton()->isVisible());
    showState(app(), [&](WorkingState& s) { s.isWaitingForChannel = false; });
    settle();
    EXPECT_EQ(transmit->text(), QStringLiteral("Передать в эфир"));

    // A code outside the language table reads in capitals; the back-translation shows.
    app().setOutgoingLang(QStringLiteral("xx"));
    showState(app(),
              [&](WorkingState& s) { s.backTranslation = QStringLiteral("Марина, просим войти"); });
    settle();
    EXPECT_EQ(box->outgoingLangLabel()->text(), QStringLiteral("Озвучится: XX"));
    EXPECT_TRUE(box->backTranslationLabel()->isVisible());
    EXPECT_EQ(box->backTranslationLabel()->text(),
              QStringLiteral("Обратный перевод: Марина, просим войти"));
}

TEST_F(Boxes, ReplyBoxSendsFromUnderItsTextAndCountsDownLargeWithAStop) {
    // A delay of 3 seconds makes the countdown start at 3 and leaves time to see it reach 2 and to
    // press Stop before the transmission begins.
    store(SettingsKeys::pttDelay, 3.0);
    start();
    auto box = show<ReplyBox>();
    TintButton* transmit = box->transmitButton();
    QWidget* editor = box->outgoingEditor()->parentWidget();
    // Maps a widget's top edge into the box's coordinates. The widgets may sit in different
    // parents, where their own y() values could not be compared.
    const auto top = [&](QWidget* w) { return w->mapTo(box.get(), QPoint(0, 0)).y(); };
    // With the text area at 100 and 105 high, for example, the button has to start at 205 or
    // lower.
    EXPECT_GE(top(transmit), top(editor) + editor->height()) << "the button sits under the text";
    EXPECT_LT(top(box->composeButton()), top(editor));
    EXPECT_EQ(transmit->look(), TintButton::Look::prominent);

    // The transmit colour reads against its label in a light, a dark and an inverted palette.
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QPalette blackLabel = Theme::lightPalette();
    blackLabel.setColor(QPalette::HighlightedText, Qt::black);
    // Without a text the transmit button would be disabled, and its colours would not be the ones
    // to measure. The ASSERT in the loop guards the same condition.
    app().setOutgoingText(QStringLiteral("Standing by on channel one six"));
    settle();
    for (const auto& [name, palette] :
         {std::pair{"light", Theme::lightPalette()}, std::pair{"dark", dark},
          std::pair{"black label", blackLabel}}) {
        SCOPED_TRACE(name);
        // A palette set on the box passes on to its children, so the button has to work out its
        // colours again for each one.
        box->setPalette(palette);
        settle();
        ASSERT_TRUE(transmit->isEnabled());
        EXPECT_GE(Theme::contrast(transmit->labelColor(), transmit->fillColor()), 4.5);
        // The red of going on air, not the desktop's accent.
        EXPECT_GT(transmit->fillColor().red(), 2 * transmit->fillColor().blue());
    }
    box->setPalette(Theme::lightPalette());

    // Ctrl+Enter sends from the editor; the countdown shows large in the box, worded for VOX,
    // with a large «Стоп».
    EXPECT_FALSE(box->countdownPanel()->isVisible());
    box->outgoingEditor()->setFocus();
    QTest::keyClick(box->outgoingEditor(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    // isSpeaking is already set during the countdown, before anything is heard. The rest of the
    // test needs a running countdown, hence the ASSERT.
    ASSERT_TRUE(app().working().isSpeaking);
    EXPECT_TRUE(box->countdownPanel()->isVisible());
    EXPECT_EQ(box->countdownLabel()->text(),
              QStringLiteral("Передача через 3 с — рация включится сама, по голосу (VOX)"));
    EXPECT_GT(box->countdownLabel()->font().pointSizeF(), box->font().pointSizeF() * 1.2);
    EXPECT_TRUE(box->stopButton()->isVisible());
    // Integer arithmetic: with a compose button 30 high, 30 * 5 / 4 gives 37, so Stop must be at
    // least 38.
    EXPECT_GT(box->stopButton()->height(), box->composeButton()->height() * 5 / 4);
    EXPECT_GT(box->stopButton()->font().pointSizeF(), box->font().pointSizeF() * 1.2);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Only the beginning is compared, so the test waits for the number to change and does
            // not depend on the rest of the sentence.
            return box->countdownLabel()->text().startsWith(QStringLiteral("Передача через 2"));
        },
        3s));
    // Grabbed before the branch, while the countdown shows 2. The dark picture below needs a
    // palette change and is taken a little later.
    const QImage counting = box->grab().toImage();
    // Pictures are written only when the variable names a directory. The directory has to exist,
    // because save() does not create it.
    if (const QByteArray shots = qgetenv("QUORVANE_SHOTS"); !shots.isEmpty()) {
        counting.save(QString::fromLocal8Bit(shots) + QStringLiteral("/reply-countdown.png"));
        box->setPalette(dark);
        settle();
        box->grab().save(QString::fromLocal8Bit(shots) +
                         QStringLiteral("/reply-countdown-dark.png"));
        box->setPalette(Theme::lightPalette());
    }
    // Stop has to be pressed while the countdown is still running. Cancelling then clears the
    // speaking flag, hides the panel and empties the countdown text.
    QTest::mouseClick(box->stopButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(app().working().isSpeaking);
    EXPECT_EQ(app().working().status, QStringLiteral("Передача отменена"));
    EXPECT_FALSE(box->countdownPanel()->isVisible());
    EXPECT_EQ(app().working().countdown, QString());
}

TEST_F(Boxes, TheMaydayFormAsksInRussianAndTheWholeCallShows) {
    start();
    // The boat and the callsign are given in Cyrillic on purpose: the finished call must carry
    // them as Zhemchuzhina and UB12.
    app().settings().setFields({QString(), QStringLiteral("Жемчужина"), QStringLiteral("УБ12")});
    auto box = show<ReplyBox>();
    MaydayForm* form = box->maydayForm();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(box->marinaField()->isVisible());
    // The scenario changes while the box is on screen, so the form has to appear and the marina
    // field to go without the box being built again.
    app().settings().setScenario(Scenario::mayday);
    settle();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(box->marinaField()->isVisible()) << "a Mayday calls no marina";
    // Its long entries do not widen the control column.
    EXPECT_LE(box->minimumSizeHint().width(), 372);
    EXPECT_EQ(box->composeButton()->text(), QStringLiteral("Составить Mayday"));

    // Only the position's own fields show, for the kind chosen.
    EXPECT_FALSE(form->latitudeDegrees()->isVisible());
    EXPECT_FALSE(form->bearing()->isVisible());
    // The row is found by the enum value in its item data, so the test does not depend on the
    // order of the entries.
    form->positionKind()->setCurrentIndex(
        form->positionKind()->findData(int(MaydayDetails::Position::coordinates)));
    settle();
    EXPECT_TRUE(form->latitudeDegrees()->isVisible());
    EXPECT_FALSE(form->place()->isVisible());
    form->latitudeDegrees()->setValue(43);
    // Minutes typed with a point or a comma, on a Russian or an English desktop.
    for (const QLocale& locale : {QLocale(QLocale::Russian), QLocale(QLocale::English)}) {
        for (const char* typed : {"12.5", "12,5"}) {
            SCOPED_TRACE(locale.name().toStdString() + " " + typed);
            form->latitudeMinutes()->setLocale(locale);
            // With everything selected, the typed characters replace the old value instead of
            // being inserted into it. Every round has to end at 12.5, whichever separator the
            // locale itself uses.
            form->latitudeMinutes()->selectAll();
            QTest::keyClicks(form->latitudeMinutes(), QString::fromLatin1(typed));
            EXPECT_DOUBLE_EQ(form->latitudeMinutes()->value(), 12.5)
                << form->latitudeMinutes()->text().toStdString();
        }
    }
    form->latitudeMinutes()->setValue(30.5);
    form->longitudeDegrees()->setValue(16);
    form->longitudeMinutes()->setValue(26.2);
    form->longitudeHemisphere()->setCurrentIndex(1);  // west
    QStringList kinds;
    for (int i = 0; i < form->distress()->count(); ++i) kinds << form->distress()->itemText(i);
    EXPECT_TRUE(kinds.contains(QStringLiteral("Пожар на борту")));
    // The list holds one entry more than the table of distress kinds.
    EXPECT_EQ(kinds.size(), RequestTemplates::distressKinds().size() + 1);
    form->distress()->setCurrentIndex(form->distress()->findData(int(Distress::fire)));
    form->persons()->setValue(4);
    settle();
    const MaydayDetails& d = app().working().mayday;
    EXPECT_EQ(d.position, MaydayDetails::Position::coordinates);
    // Degrees and minutes are joined into decimal degrees: 43 + 30.5 / 60 is about 43.5083. West
    // makes the longitude negative: 16 + 26.2 / 60 gives about -16.4367.
    EXPECT_NEAR(d.latitude, 43 + 30.5 / 60, 1e-9);
    EXPECT_NEAR(d.longitude, -(16 + 26.2 / 60), 1e-9);
    EXPECT_EQ(d.distress, Distress::fire);
    EXPECT_EQ(d.persons, 4);

    QTest::mouseClick(box->composeButton(), Qt::LeftButton);
    settle();
    const QString call = app().working().outgoingText;
    // The signed decimals are turned back into degrees, minutes and a hemisphere letter: -16.4367
    // reads 016°26.2'W, with the longitude padded to three digits and the latitude to two.
    EXPECT_EQ(call, QStringLiteral("MAYDAY, MAYDAY, MAYDAY.\nThis is yacht Zhemchuzhina, "
                                   "Zhemchuzhina, Zhemchuzhina, callsign UB12.\nMAYDAY, "
                                   "Zhemchuzhina.\nMy position is 43°30.5'N 016°26.2'W.\nWe are "
                                   "on fire.\n4 persons on board.\nOver."));
    EXPECT_EQ(app().working().status,
              QStringLiteral("Mayday составлен — проверьте текст и нажмите «Передать в эфир»"));
    // The editor grew: the whole call shows without scrolling.
    settle();
    // A scroll bar whose maximum is 0 has nowhere to scroll to, so every line of the call is in
    // view.
    EXPECT_EQ(box->outgoingEditor()->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(box->outgoingEditor()->parentWidget()->height(), 105);
    if (const QByteArray shots = qgetenv("QUORVANE_SHOTS"); !shots.isEmpty()) {
        // The box still has the height it was given when shown, so it is resized to its present
        // size hint for the picture.
        box->resize(372, box->sizeHint().height());
        settle();
        box->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/mayday-composer.png"));
    }

    // A choice that is taken back leaves its placeholder, and the status names what is missing.
    form->positionKind()->setCurrentIndex(0);
    form->persons()->setValue(0);
    settle();
    QTest::mouseClick(box->composeButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(app().working().outgoingText.contains(QStringLiteral("[POSITION]")));
    EXPECT_TRUE(app().working().outgoingText.contains(QStringLiteral("[NUMBER]")));
    EXPECT_EQ(app().working().status,
              QStringLiteral("Заполните в форме Mayday: позицию, сколько людей на борту"));
}

TEST_F(Boxes, ReplyBoxPickersAndQuickPhrases) {
    store(SettingsKeys::scenario, QStringLiteral("mayday"));
    start();
    auto box = show<ReplyBox>();
    QStringList langs;
    for (const Lang& lang : Langs::all()) langs << lang.name;
    EXPECT_EQ(entries(box->requestLangPicker()), langs);  // Russian included
    EXPECT_LE(box->requestLangPicker()->width(), 130);
    EXPECT_EQ(entries(box->scenarioPicker()),
              (QStringList{QStringLiteral("Вход в марину"), QStringLiteral("Выход из марины"),
                           QStringLiteral("Mayday (бедствие)")}));
    EXPECT_EQ(box->scenarioPicker()->currentText(), QStringLiteral("Mayday (бедствие)"));

    QMenu* menu = box->quickPhrasesButton()->menu();
    // The menu is dereferenced right after this, so a missing one has to end the test here.
    ASSERT_NE(menu, nullptr);
    QStringList phrases;
    for (QAction* action : menu->actions()) phrases << action->text();
    EXPECT_EQ(phrases, RequestTemplates::quickPhrases());
    EXPECT_EQ(phrases.size(), 8);
    // Not stretched: the phrases button keeps its natural width.
    EXPECT_EQ(box->quickPhrasesButton()->width(), box->quickPhrasesButton()->sizeHint().width());

    // A quick phrase without a translation pack: the text stays, the status says why.
    showState(app(), [&](WorkingState& s) { s.status = QString(); });
    // trigger() runs the action as a click on the entry would, without opening the popup menu.
    menu->actions().at(0)->trigger();
    EXPECT_TRUE(test::waitUntil([&] { return !app().working().status.isEmpty(); }, 10s));
    // Nothing had been typed, so "stays" means empty here: the untranslated Russian phrase must
    // not end up as the text to send.
    EXPECT_TRUE(app().working().outgoingText.isEmpty());
}

// A quick phrase that takes the place of a draft is labelled as what it is, and Ctrl+Z in the
// editor brings the draft back (also into the state, so the draft is what would be sent).
TEST_F(Boxes, AQuickPhraseThatReplacesADraftCanBeUndone) {
    store(SettingsKeys::myTarget, QStringLiteral("ru"));  // the phrase itself, no pack needed
    start();
    auto box = show<ReplyBox>();
    QPlainTextEdit* editor = box->outgoingEditor();
    editor->setFocus();
    const QString draft = QStringLiteral("Marina, we need a berth for two nights");
    // Typed, not assigned, so that the draft reaches the state through the editor and is part of
    // its undo history.
    QTest::keyClicks(editor, draft);
    settle();
    ASSERT_EQ(app().working().outgoingText, draft);

    const QString phrase = RequestTemplates::quickPhrases().at(0);
    box->quickPhrasesButton()->menu()->actions().at(0)->trigger();
    // The state is awaited first, as the phrase may arrive later than one settle(). The settle()
    // after it gives the editor time to take the text over.
    ASSERT_TRUE(test::waitUntil([&] { return app().working().outgoingText == phrase; }, 10s));
    settle();
    EXPECT_EQ(editor->toPlainText(), phrase);
    EXPECT_EQ(box->spokenOriginalLabel()->text(), QStringLiteral("Оригинал: ") + phrase);
    EXPECT_FALSE(box->spokenOriginalLabel()->text().contains(QStringLiteral("Вы сказали")));

    editor->setFocus();
    // A single undo must bring back the whole draft, so the phrase has to go in as one edit step
    // of the document. setPlainText() would discard the undo history, and there would be nothing
    // to return to.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(editor->toPlainText(), draft);
    EXPECT_EQ(app().working().outgoingText, draft);
    // And redone.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(app().working().outgoingText, phrase);
}
