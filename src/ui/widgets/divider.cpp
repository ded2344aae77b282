/*
 * Paints a separator line by fixing one dimension at a pixel and letting the other grow with the
 * layout.
 */
#include "ui/widgets/divider.h"

#include <QPainter>

#include "ui/widgets/theme.h"

namespace quorvane {

Divider::Divider(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {
    if (orientation == Qt::Horizontal) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(1);
    } else {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setFixedWidth(1);
    }
}

QSize Divider::sizeHint() const {
    return {1, 1};
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Filling the whole rectangle serves both orientations, because the fixed side is already one
    // pixel.
    p.fillRect(rect(), Theme::separator(palette()));
}

}  // namespace quorvane
