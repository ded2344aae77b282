/*
 * Lays out a pane's header as symbol, title, indicators, stretch and actions in one row, and
 * recolours the symbol when the palette changes. The title follows the palette by itself through
 * Theme::setInk().
 */
#include "ui/widgets/pane_header.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr int firstIndicatorAt = 2;  // after the symbol and the title
}  // namespace

PaneHeader::PaneHeader(Symbol symbol, const QString& title, Theme::Ink ink, QWidget* parent)
    : QWidget(parent), symbol_(symbol), ink_(ink) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(14, 8, 14, 8);
    const QFont headline = Theme::font(Theme::TextStyle::headline);
    icon_ =
        new SymbolLabel(symbol, Theme::ink(ink, palette()), QFontMetrics(headline).height(), this);
    title_ = new QLabel(title, this);
    title_->setFont(headline);
    Theme::setInk(title_, ink);
    row_->addWidget(icon_);
    row_->addWidget(title_);
    row_->addStretch(1);
}

void PaneHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && icon_)
        icon_->setSymbol(symbol_, Theme::ink(ink_, palette()));
}

void PaneHeader::addIndicator(QWidget* widget) {
    // The stretch starts out at index 2. The first indicator goes in there and pushes it to 3, the
    // second goes in at 3, so indicators keep the order they were added in.
    row_->insertWidget(firstIndicatorAt + indicators_, widget);
    ++indicators_;
}

void PaneHeader::addAction(QWidget* widget) {
    row_->addWidget(widget);
}

}  // namespace quorvane
