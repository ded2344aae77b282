#include "ui/widgets/pane_header.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr int firstIndicatorAt = 2;  // after the symbol and the title
}  // namespace

PaneHeader::PaneHeader(Symbol symbol, const QString& title, const QColor& color, QWidget* parent)
    : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(14, 8, 14, 8);
    const QFont headline = Theme::font(Theme::TextStyle::headline);
    auto* icon = new SymbolLabel(symbol, color, QFontMetrics(headline).height(), this);
    title_ = new QLabel(title, this);
    title_->setFont(headline);
    Theme::setForeground(title_, color);
    row_->addWidget(icon);
    row_->addWidget(title_);
    row_->addStretch(1);
}

void PaneHeader::addIndicator(QWidget* widget) {
    row_->insertWidget(firstIndicatorAt + indicators_, widget);
    ++indicators_;
}

void PaneHeader::addAction(QWidget* widget) {
    row_->addWidget(widget);
}

}  // namespace quorvane
