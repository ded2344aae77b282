/*
 * Keeps one red band in step with the app's alert list: it shows the last listed alert that awaits
 * an answer and hides when none does. Each alertsChanged signal runs update(), which rebuilds the
 * set of waiting ids, compares it with the previous set to find new arrivals, refills the labels
 * and then tells assistive technology and the window. The two buttons hand the id in shown_ back
 * to AppState, whose next alertsChanged moves the band on. The colours come from a palette derived
 * from the inherited one, which paintEvent() and the symbol read.
 */
#include "ui/alert_banner.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "language/alert_detector.h"
#include "ui/entry_row.h"
#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

// Red with the window colour as its text: a light band with dark letters would not say
// "alarm", and the inverse keeps both palettes legible. The buttons turn it round again (the
// window colour as their fill, red as their label).
QPalette bannerPalette(QPalette inherited) {
    const QColor text = inherited.color(QPalette::Window);
    const QColor fill = Theme::legible(Theme::tone(Theme::Tone::red, inherited), text);
    inherited = Theme::withForeground(Theme::withWindow(inherited, fill), text);
    // The disabled group is left out, so disabled buttons do not get this turned-round pair of
    // colours.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        inherited.setColor(group, QPalette::Highlight, text);
        inherited.setColor(group, QPalette::HighlightedText, fill);
        inherited.setColor(group, QPalette::Button, text);
    }
    return inherited;
}

}  // namespace

AlertBanner::AlertBanner(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    setAccessibleName(QStringLiteral("Тревога"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    Theme::derivePalette(this, bannerPalette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 10);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    QFont headline = Theme::font(Theme::TextStyle::title3);
    headline.setBold(true);
    symbol_ = new SymbolLabel(Symbol::warningTriangle, palette().color(QPalette::WindowText),
                              QFontMetrics(headline).height(), this);
    reasons_ = new QLabel(this);
    reasons_->setFont(headline);
    reasons_->setTextFormat(Qt::PlainText);
    time_ = new QLabel(this);
    time_->setFont(Theme::font(Theme::TextStyle::body));
    more_ = new QLabel(this);
    more_->setFont(Theme::font(Theme::TextStyle::body));
    acknowledge_ = new TintButton(TintButton::Look::prominent, this);
    acknowledge_->setText(QStringLiteral("Принято"));
    acknowledge_->setSymbol(Symbol::check);
    acknowledge_->setAccessibleName(QStringLiteral("Принято: тревога услышана"));
    play_ = new TintButton(TintButton::Look::borderless, this);
    play_->setText(QStringLiteral("Воспроизвести"));
    play_->setSymbol(Symbol::play);
    play_->setAccessibleName(QStringLiteral("Воспроизвести принятый звук тревоги"));
    play_->setFocusPolicy(Qt::StrongFocus);
    header->addWidget(symbol_);
    header->addWidget(reasons_);
    header->addWidget(time_);
    header->addWidget(more_);
    header->addStretch(1);
    header->addWidget(play_);
    header->addWidget(acknowledge_);
    column->addLayout(header);

    text_ = new QLabel(this);
    text_->setFont(headline);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text_);

    // Both handlers read shown_ when the click comes, not when they are connected, so they act on
    // the alert the band shows at that moment.
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        if (!shown_.isNull()) app_->acknowledgeAlert(shown_);
    });
    connect(play_, &QPushButton::clicked, this, [this] {
        if (!shown_.isNull()) app_->playEntryClip(shown_);
    });
    connect(app_, &AppState::alertsChanged, this, &AlertBanner::update);
    update();
}

// Hides QWidget::update(), so a repaint has to be asked for by its qualified name. The pointer to
// the newest alert leads into the app's own list, which must not change until its last use here.
void AlertBanner::update() {
    const QList<Entry>& alerts = app_->alerts();
    QSet<QUuid> waiting;
    const Entry* newest = nullptr;
    for (const Entry& e : alerts) {
        if (!e.awaitsAnswer()) continue;
        waiting.insert(e.id);
        // The last match wins, so "newest" rests on the list running from oldest to newest.
        newest = &e;
    }
    // Compares ids, not counts: with A waiting before and B now, the count stays 1 but B has
    // arrived. Going from A and B to A alone leaves an empty difference, so answering an alert
    // raises no attention.
    const bool arrived = !(waiting - waiting_).isEmpty();
    waiting_ = waiting;
    const QUuid before = shown_;
    shown_ = newest ? newest->id : QUuid();
    if (newest) {
        const QStringList titles = AlertDetector::reasonTitles(newest->reasons);
        reasons_->setText(titles.join(QStringLiteral(", ")));
        // A call still being spoken says so: its words may still grow.
        time_->setText(EntryRow::timeText(newest->time) +
                       (newest->inProgress ? QStringLiteral(" · идёт приём…") : QString()));
        // Until a translation exists the original stands in for it; afterwards the original moves
        // to the tooltip.
        text_->setText(newest->translated.value_or(newest->original));
        text_->setToolTip(newest->translated ? newest->original : QString());
        // At least one alert waits in this branch, so the count cannot go below 0: three waiting
        // give 2 more, and a single one hides the label.
        const int others = int(waiting.size()) - 1;
        more_->setText(others > 0 ? QStringLiteral("ещё не принято: %1").arg(others) : QString());
        more_->setVisible(others > 0);
        play_->setVisible(newest->hasClip());
        setAccessibleDescription(reasons_->text() + QStringLiteral(". ") + text_->text());
    }
    setVisible(newest != nullptr);
    // Follows setVisible(), as isVisible() would still be false for a band just coming up.
    // Comparing ids keeps a call whose words are still growing from being announced again. When B
    // is answered and the older A takes its place, A is announced although nothing has arrived.
    if (newest && shown_ != before && isVisible()) {
        QAccessibleEvent event(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
    // Emitted after the labels and shown_ are set, so a receiver that asks for shownAlert() gets
    // the new alert.
    if (arrived) emit attentionNeeded();
    QWidget::update();
}

// A plain child widget does not fill its own background by default, so the red is painted here.
void AlertBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

// The symbol is given its colour as a value and has to get it again when the palette changes. The
// null check covers a palette change that comes while the constructor has not made the symbol yet.
void AlertBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && symbol_)
        symbol_->setSymbol(Symbol::warningTriangle, palette().color(QPalette::WindowText));
}

}  // namespace quorvane
