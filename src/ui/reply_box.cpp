/*
 * Builds the panel where a reply is composed, edited and transmitted, and binds it to AppState.
 * The form fields write settings, the compose button and the phrases ask AppState for a text, and
 * the editor passes typed text on to it. Changes come back as signals to the update methods, which
 * reread the state and redraw their part. The editor and the form fields are rewritten only when
 * their text differs, which keeps the cursor in place and stops an edit from going round in a
 * loop.
 */
#include "ui/reply_box.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFrame>
#include <QTextBlock>
#include <QTextDocument>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app_state.h"
#include "language/langs.h"
#include "language/request_templates.h"
#include "ui/mayday_form.h"
#include "ui/setting_link.h"
#include "ui/widgets/code_picker.h"
#include "ui/widgets/rounded_text_editor.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

// Also the lower bound in fitEditorToText(), so an emptied editor shrinks back to this height.
constexpr int editorMinimumHeight = 105;
// The editor grows with its text up to this height, so that a whole Mayday call shows; longer
// texts scroll.
constexpr int editorGrownHeight = 330;
// A cap that yields to the size hint: a hint of 110 leaves it at 130, a hint of 150 raises it to
// 150.
constexpr int requestLangMaximumWidth = 130;

QLabel* caption(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    Theme::setSecondary(label);
    return label;
}

// The placeholder vanishes once text is typed, so the accessible name is given separately.
QLineEdit* field(QWidget* parent, const QString& placeholder, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(name);
    edit->setClearButtonEnabled(false);
    return edit;
}

// A small grey line for text that comes from speech or translation. Plain format shows a "<" in it
// as typed instead of reading it as markup.
QLabel* note(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextStyle(label, Theme::TextStyle::caption);
    Theme::setSecondary(label);
    return label;
}

// setText() sends the cursor to the end and forgets the undo history. While the user types, the
// setting comes back with the same text, and the comparison leaves the field alone.
void setTextKeepingCursor(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

}  // namespace

// Works in three stages: the widgets from top to bottom, then the bindings, then the first fill.
// The update methods reach across the parts, as updateOutgoing() also touches the transmit button
// and the countdown panel, so none may run before the widgets are complete.
ReplyBox::ReplyBox(AppState* app, QWidget* parent) : Panel({}, 4, parent), app_(app) {
    QVBoxLayout* column = body();
    column->setSpacing(8);

    // 1. The request form.
    auto* form = new QGridLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    marina_ = field(this, QStringLiteral("название"), QStringLiteral("Марина"));
    boat_ = field(this, QStringLiteral("название"), QStringLiteral("Лодка"));
    callsign_ = field(this, QStringLiteral("необязательно"), QStringLiteral("Позывной"));
    requestLang_ = new CodePicker(QStringLiteral("Язык"), this);
    for (const Lang& lang : Langs::all()) requestLang_->addCode(lang.name, lang.code);
    // Narrow, but never narrower than its longest name in the font of the day.
    requestLang_->setMaximumWidth(
        std::max(requestLangMaximumWidth, requestLang_->sizeHint().width()));
    scenario_ = new CodePicker(QStringLiteral("Запрос"), this);
    // The raw value serves as the picker's code, and scenarioFromRawValue() turns it back into a
    // scenario when one is chosen.
    for (Scenario s : {Scenario::enter, Scenario::leave, Scenario::mayday}) {
        scenario_->addCode(scenarioTitle(s), scenarioRawValue(s));
    }
    const QList<QPair<QString, QWidget*>> rows = {{QStringLiteral("Марина"), marina_},
                                                  {QStringLiteral("Лодка"), boat_},
                                                  {QStringLiteral("Позывной"), callsign_}};
    int r = 0;
    for (const auto& [text, control] : rows) {
        QLabel* label = caption(this, text);
        label->setBuddy(control);
        form->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        form->addWidget(control, r, 1);
        // The caption is kept because updateScenario() has to hide it together with its field.
        if (control == marina_) marinaCaption_ = label;
        ++r;
    }
    QLabel* langCaption = caption(this, QStringLiteral("Язык"));
    langCaption->setBuddy(requestLang_);
    form->addWidget(langCaption, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* pickers = new QHBoxLayout;
    pickers->addWidget(requestLang_);
    // The scenario takes the room the language leaves: its titles fit the column's usual
    // width, and only a narrower one shortens them.
    scenario_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The size hint is now counted from eight characters, not from the longest title, so a long
    // title does not widen the panel.
    scenario_->setMinimumContentsLength(8);
    pickers->addWidget(scenario_, 1);
    form->addLayout(pickers, r, 1);
    form->setColumnStretch(1, 1);
    column->addLayout(form);
    // The facts of a Mayday, while that is the request.
    mayday_ = new MaydayForm(app_, this);
    column->addWidget(mayday_);

    // 2. Compose: fills the text below from the form.
    compose_ = new TintButton(TintButton::Look::bordered, this);
    compose_->setText(QStringLiteral("Составить запрос"));
    compose_->setSymbol(Symbol::compose);
    compose_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(compose_);

    // 3. The outgoing text, tall enough for a whole Mayday call.
    outgoing_ = new RoundedTextEditor(this);
    outgoing_->setMinimumHeight(editorMinimumHeight);
    outgoing_->editor()->setFont(Theme::font(Theme::TextStyle::title3));
    outgoing_->editor()->setAccessibleName(QStringLiteral("Текст для передачи"));
    column->addWidget(outgoing_);

    // 4. Transmit, under the text it sends, in the colour of going on air.
    transmit_ = new TintButton(TintButton::Look::prominent, this);
    transmit_->setSymbol(Symbol::speaker);
    transmit_->setToolTip(QStringLiteral("Передать этот текст в эфир голосом (Ctrl+Enter)"));
    transmit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont transmitFont = transmit_->font();
    transmitFont.setBold(true);
    transmit_->setFont(transmitFont);
    column->addWidget(transmit_);

    // 5. While a transmission waits, counts down or runs: what happens now, large, with a
    // large «Стоп» (Escape presses it, as a cancel button) and, while the program holds the
    // transmitter keyed, the on-air mark.
    countdownPanel_ = new QFrame(this);
    countdownPanel_->setObjectName(QStringLiteral("countdownPanel"));
    countdownPanel_->setFrameShape(QFrame::StyledPanel);
    auto* countdownColumn = new QVBoxLayout(countdownPanel_);
    countdownColumn->setContentsMargins(8, 8, 8, 8);
    countdownColumn->setSpacing(8);
    countdown_ = new QLabel(countdownPanel_);
    countdown_->setWordWrap(true);
    countdown_->setTextFormat(Qt::PlainText);
    countdown_->setAlignment(Qt::AlignCenter);
    countdown_->setFont(Theme::font(Theme::TextStyle::title2));
    countdown_->setAccessibleName(QStringLiteral("Отсчёт перед передачей"));
    countdownColumn->addWidget(countdown_);
    auto* stopRow = new QHBoxLayout;
    stop_ = new QPushButton(QStringLiteral("Стоп"), countdownPanel_);
    // Qt ignores a button's shortcut while the button is hidden, so Escape is free for other uses
    // when nothing is waiting or being sent.
    stop_->setShortcut(QKeySequence(Qt::Key_Escape));
    stop_->setAccessibleName(QStringLiteral("Остановить передачу"));
    stop_->setToolTip(QStringLiteral("Остановить передачу (Esc)"));
    stop_->setFont(Theme::font(Theme::TextStyle::title2));
    // Half as high again as the hint, which already counts the larger font set just before: 40
    // becomes 60. Setting the font afterwards would leave the button too low.
    stop_->setMinimumHeight(stop_->sizeHint().height() * 3 / 2);
    stop_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    onAir_ = new QLabel(QStringLiteral("В ЭФИРЕ"), countdownPanel_);
    onAir_->setAlignment(Qt::AlignCenter);
    QFont onAirFont = Theme::font(Theme::TextStyle::caption);
    onAirFont.setBold(true);
    onAir_->setFont(onAirFont);
    onAir_->setContentsMargins(8, 2, 8, 2);
    const QColor red = Theme::tone(Theme::Tone::red, palette());
    // name() gives the colour as #rrggbb, a form that style sheets read.
    onAir_->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: %1; border-radius: 4px; }")
            .arg(red.name()));
    onAir_->setAccessibleName(QStringLiteral("Передатчик включён"));
    stopRow->addWidget(stop_, 1);
    stopRow->addWidget(onAir_);
    countdownColumn->addLayout(stopRow);
    column->addWidget(countdownPanel_);

    // 6. The voice's language and the quick phrases.
    auto* voiceRow = new QHBoxLayout;
    speaksIn_ = note(this);
    phrases_ = new QToolButton(this);
    phrases_->setText(QStringLiteral("Быстрые фразы"));
    phrases_->setAccessibleName(QStringLiteral("Быстрые фразы"));
    phrases_->setPopupMode(QToolButton::InstantPopup);
    phrases_->setAutoRaise(true);
    phrases_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(phrases_);
    for (const QString& phrase : RequestTemplates::quickPhrases()) {
        // The phrase is captured by value because the loop's reference is gone by the time the
        // menu is used.
        menu->addAction(phrase, this, [this, phrase] { app_->insertQuickPhrase(phrase); });
    }
    phrases_->setMenu(menu);
    voiceRow->addWidget(speaksIn_, 1);
    voiceRow->addWidget(phrases_, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(voiceRow);

    // 7, 8. What the skipper said, and the text translated back.
    spoken_ = note(this);
    back_ = note(this);
    column->addWidget(spoken_);
    column->addWidget(back_);

    // Bindings.
    for (QLineEdit* edit : {marina_, boat_, callsign_}) {
        // textEdited comes from the user's typing and not from setText(), so updateFields() does
        // not trigger a write. The three fields are stored together, whichever was edited.
        connect(edit, &QLineEdit::textEdited, this, [this] {
            app_->settings().setFields(
                RequestFields{marina_->text(), boat_->text(), callsign_->text()});
        });
    }
    followSettings(app_, this, {Setting::marina, Setting::boat, Setting::callsign},
                   [this] { updateFields(); });
    connect(requestLang_, &CodePicker::codeChosen, this, assignSetting(app_, Setting::requestLang));
    followSettings(app_, requestLang_, {Setting::requestLang},
                   [this] { requestLang_->setCode(app_->settings().requestLang()); });
    connect(scenario_, &CodePicker::codeChosen, this, [this](const QString& raw) {
        // A code that names no scenario leaves the setting unchanged.
        if (const auto s = scenarioFromRawValue(raw)) app_->settings().setScenario(*s);
    });
    // Besides the picker, the form itself depends on the scenario, so both are refreshed here.
    followSettings(app_, scenario_, {Setting::scenario}, [this] {
        scenario_->setCode(scenarioRawValue(app_->settings().scenario()));
        updateScenario();
    });
    // The slot gets no text from here. What was typed has already reached AppState through the
    // textChanged binding below.
    connect(transmit_, &QPushButton::clicked, app_, &AppState::speakOutgoing);
    connect(compose_, &QPushButton::clicked, app_, &AppState::composeRequest);
    connect(stop_, &QPushButton::clicked, app_, &AppState::stopSpeaking);
    // The signal also comes when updateOutgoing() replaces the text. By then the editor equals the
    // state, so the comparison keeps it from being reported as an edit by the user.
    connect(outgoing_->editor(), &QPlainTextEdit::textChanged, this, [this] {
        const QString text = outgoing_->editor()->toPlainText();
        if (text != app_->working().outgoingText) app_->setOutgoingText(text);
    });
    connect(app_, &AppState::outgoingTextChanged, this, &ReplyBox::updateOutgoing);
    connect(outgoing_->editor(), &QPlainTextEdit::blockCountChanged, this,
            &ReplyBox::fitEditorToText);
    // The block count changes with new paragraphs only; this signal also covers a paragraph that
    // grows until it wraps onto another line.
    connect(outgoing_->editor()->document(), &QTextDocument::contentsChanged, this,
            &ReplyBox::fitEditorToText);
    connect(app_, &AppState::outgoingLangChanged, this, &ReplyBox::updateOutgoing);
    connect(app_, &AppState::isSpeakingChanged, this, &ReplyBox::updateTransmit);
    connect(app_, &AppState::isWaitingForChannelChanged, this, &ReplyBox::updateTransmit);
    connect(app_, &AppState::isOnAirChanged, this, &ReplyBox::updateTransmit);
    connect(app_, &AppState::countdownChanged, this, &ReplyBox::updateTransmit);
    // The status shows in the panel when there is no countdown. While the panel is hidden the
    // change can be skipped, since updateTransmit() reads the status afresh when it shows the
    // panel.
    connect(app_, &AppState::statusChanged, this, [this] {
        if (countdownPanel_->isVisible()) updateTransmit();
    });
    connect(app_, &AppState::spokenOriginalChanged, this, &ReplyBox::updateOutgoing);
    connect(app_, &AppState::backTranslationChanged, this, &ReplyBox::updateOutgoing);

    // Transmit from anywhere in the window, the editor included.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // Return is the main key and Enter the one on the keypad; Qt tells them apart, so each
        // needs its own shortcut.
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Goes through the button, so the keys obey the same rule as the mouse: ignored while
            // speaking, and a second press during the wait for the channel sends at once.
            if (transmit_->isEnabled()) transmit_->click();
        });
    }

    updateFields();
    requestLang_->setCode(app_->settings().requestLang());
    scenario_->setCode(scenarioRawValue(app_->settings().scenario()));
    updateScenario();
    // Ends with updateTransmit(), so the button and the countdown panel get their first state here
    // too.
    updateOutgoing();
}

QPlainTextEdit* ReplyBox::outgoingEditor() const {
    return outgoing_->editor();
}

// The button's tint is worked out from the palette, so a switch between light and dark has to
// compute it again.
void ReplyBox::changeEvent(QEvent* event) {
    Panel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateTransmit();
}

// Sets the editor's minimum height from its text: the height of the paragraphs, the frame around
// the viewport and the document margin on both sides. Text of 200.4 pixels, a frame of 10 and a
// margin of 4 give 201 + 10 + 8 = 219. A sum of 60 is raised to 105 and one of 500 is cut to 330,
// where scrolling begins.
void ReplyBox::fitEditorToText() {
    QPlainTextEdit* editor = outgoing_->editor();
    // A height in pixels, not a number of lines.
    qreal lines = 0;
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
        // The rectangle of a paragraph covers the lines it wraps into, so the sum depends on the
        // editor's width.
        lines += editor->document()->documentLayout()->blockBoundingRect(block).height();
    }
    // Frame and viewport grow together, so this difference stays the same when the height changes
    // and a repeated call arrives at the same result. Before the first layout the sizes may not
    // fit each other yet; the max() below keeps a negative difference out.
    const int chrome = outgoing_->height() - editor->viewport()->height();
    const int wanted =
        int(std::ceil(lines)) + std::max(chrome, 0) + int(editor->document()->documentMargin() * 2);
    outgoing_->setMinimumHeight(std::clamp(wanted, editorMinimumHeight, editorGrownHeight));
}

void ReplyBox::resizeEvent(QResizeEvent* event) {
    Panel::resizeEvent(event);
    fitEditorToText();  // the lines wrap anew at another width
}

// Changes visibility and the button's text but no values: a marina already typed is still there
// when another request is chosen.
void ReplyBox::updateScenario() {
    // A Mayday calls no marina: its form asks for the facts instead.
    const bool mayday = app_->settings().scenario() == Scenario::mayday;
    mayday_->setVisible(mayday);
    marina_->setVisible(!mayday);
    marinaCaption_->setVisible(!mayday);
    compose_->setText(mayday ? QStringLiteral("Составить Mayday")
                             : QStringLiteral("Составить запрос"));
}

// Runs after any of the three settings changes, including changes that began in these fields.
void ReplyBox::updateFields() {
    const RequestFields f = app_->settings().fields();
    setTextKeepingCursor(marina_, f.marina);
    setTextKeepingCursor(boat_, f.boat);
    setTextKeepingCursor(callsign_, f.callsign);
}

// Draws the button and the countdown panel from four flags and texts of the state. Waiting is
// tested before speaking and wins: the button is then enabled even if the text is empty. While
// speaking it is disabled, and when idle it needs some text.
void ReplyBox::updateTransmit() {
    const bool speaking = app_->working().isSpeaking;
    const bool waiting = app_->working().isWaitingForChannel;
    if (waiting) {
        // Pressed again, it sends into the busy channel at once.
        transmit_->setText(QStringLiteral("Передать сразу"));
        transmit_->setAccessibleName(QStringLiteral("Передать сразу, не дожидаясь тишины"));
    } else {
        transmit_->setText(speaking ? QStringLiteral("Передаю…")
                                    : QStringLiteral("Передать в эфир"));
        transmit_->setAccessibleName(speaking ? QStringLiteral("Передаю")
                                              : QStringLiteral("Передать текст в эфир"));
    }
    // Untrimmed: a text of spaces enables the button, and the reply pipeline ignores it.
    transmit_->setEnabled(waiting || (!speaking && !app_->working().outgoingText.isEmpty()));
    // Read from the palette on each call, which is what changeEvent() relies on.
    transmit_->setTint(Theme::transmit(palette()));
    // The countdown while it runs; before and after it, what the transmission is doing (waiting
    // for the channel, keying, speaking), as the status line says it.
    const QString& counting = app_->working().countdown;
    countdown_->setText(counting.isEmpty() ? app_->working().status : counting);
    // Shown during the wait as well, so that «Стоп» can be reached before anything is sent.
    countdownPanel_->setVisible(speaking || waiting);
    onAir_->setVisible(app_->working().isOnAir);
}

// Refreshes the editor and the three lines under it. Four signals lead here, for the text, its
// language, the original and the back translation, so a call often finds the editor already right
// and leaves it alone.
void ReplyBox::updateOutgoing() {
    QPlainTextEdit* editor = outgoing_->editor();
    if (editor->toPlainText() != app_->working().outgoingText) {
        // Replaced as one edit, not reset: a quick phrase or a recording that takes the place
        // of a draft can be undone (Ctrl+Z brings the draft back).
        QTextCursor all(editor->document());
        // Inside the block the document reports its change once, at the end. The textChanged
        // binding therefore sees the finished text and not the moment when the old one is gone.
        all.beginEditBlock();
        all.select(QTextCursor::Document);
        all.insertText(app_->working().outgoingText);
        all.endEditBlock();
        // The edit used a cursor of its own, so the visible one is moved separately, ready for
        // typing to go on.
        editor->moveCursor(QTextCursor::End);
    }
    speaksIn_->setText(QStringLiteral("Озвучится: ") +
                       Langs::find(app_->working().outgoingLang).name);
    // The Russian the text was made from: what the skipper said, or the quick phrase he chose.
    spoken_->setText(QStringLiteral("Оригинал: ") + app_->working().spokenOriginal);
    // Without an original the line would consist of its label alone, so it is hidden; the back
    // translation is treated the same way.
    spoken_->setVisible(!app_->working().spokenOriginal.isEmpty());
    back_->setText(QStringLiteral("Обратный перевод: ") + app_->working().backTranslation);
    back_->setVisible(!app_->working().backTranslation.isEmpty());
    // Whether the button is enabled depends on the text being empty or not, so it is refreshed
    // along with the text.
    updateTransmit();
}

}  // namespace quorvane
