/*
 * Paints one tinted icon, looked up when the symbol or colour is set and rendered at each paint.
 */
#include "ui/widgets/symbol_label.h"

#include <QPainter>

namespace quorvane {

SymbolLabel::SymbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSymbol(symbol, color);
}

void SymbolLabel::setSymbol(Symbol symbol, const QColor& color) {
    symbol_ = symbol;
    color_ = color;
    icon_ = Icons::symbol(symbol, color);
    update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int side = std::min(width(), height());
    // Centres the largest square that fits: a widget 30 wide and 20 high gives a side of 20 at x
    // 5, y 0.
    const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
    icon_.paint(&p, square, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

}  // namespace quorvane
