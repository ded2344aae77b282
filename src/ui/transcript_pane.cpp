/*
 * Stacks a header with activity indicators and a clear button over the list of entries heard on
 * the channel. The list is fed by AppState's entries model, while the header is worked out by
 * updateHeader from AppState's current values. Changes of the entries, of listening and of the
 * pending count all lead to that one method, so the order in which they arrive does not matter.
 */
#include "ui/transcript_pane.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "ui/entry_list_view.h"
#include "ui/widgets/divider.h"
#include "ui/widgets/pane_header.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

// The filled circle that says the radio is being listened to.
class ListeningDot : public QWidget {
  public:
    explicit ListeningDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(8, 8);
        setAccessibleName(QStringLiteral("Слушаю эфир"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The colour is looked up at each paint, so the dot follows a change of palette without
        // keeping a colour of its own.
        p.setBrush(Theme::tone(Theme::Tone::green, palette()));
        p.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

TranscriptPane::TranscriptPane(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header =
        new PaneHeader(Symbol::waveform, QStringLiteral("Эфир"), Theme::Ink::primary, this);
    dot_ = new ListeningDot(header);
    spinner_ = new Spinner(12, header);
    pendingText_ = new QLabel(header);
    Theme::setTextStyle(pendingText_, Theme::TextStyle::caption);
    Theme::setSecondary(pendingText_);
    header->addIndicator(dot_);
    header->addIndicator(spinner_);
    header->addIndicator(pendingText_);
    clear_ = new TintButton(TintButton::Look::borderless, header);
    clear_->setText(QStringLiteral("Очистить"));
    clear_->setAccessibleName(QStringLiteral("Очистить расшифровку"));
    header->addAction(clear_);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    list_ = new EntryListView(app->entriesModel(), false, this);
    list_->setAccessibleName(QStringLiteral("Расшифровка эфира"));
    column->addWidget(list_, 1);

    // The pane removes nothing itself: the click goes to the state, and the button's enabled state
    // is worked out again when entriesChanged arrives.
    connect(clear_, &QPushButton::clicked, app_, &AppState::clearEntries);
    connect(app_, &AppState::entriesChanged, this, &TranscriptPane::updateHeader);
    connect(app_, &AppState::isListeningChanged, this, &TranscriptPane::updateHeader);
    connect(app_, &AppState::pendingChanged, this, &TranscriptPane::updateHeader);
    // No signal has arrived yet, so this call gives the indicators, the empty text and the button
    // their first state.
    updateHeader();
}

void TranscriptPane::updateHeader() {
    const bool listening = app_->working().isListening;
    dot_->setVisible(listening);
    // The hint to press the listen button only while it is not pressed.
    const QString emptyText =
        QStringLiteral("Здесь появится расшифровка эфира с переводом на русский.");
    // While listening the empty list shows one sentence; otherwise the line break adds the hint as
    // a second line.
    list_->setEmptyText(listening ? emptyText : emptyText + QStringLiteral("\nНажмите «Слушать»."),
                        20);
    const int pending = app_->working().pending;
    // A count of 0 hides the spinner and its caption together; a count of 3 shows both, with the
    // caption ending in 3.
    spinner_->setVisible(pending >= 1);
    pendingText_->setVisible(pending >= 1);
    pendingText_->setText(QStringLiteral("в обработке: %1").arg(pending));
    clear_->setEnabled(!app_->entries().isEmpty());
}

}  // namespace quorvane
