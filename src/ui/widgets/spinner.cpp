/*
 * Draws a faint ring with a stronger arc on it, advanced by a timer that starts on show and stops
 * on hide.
 */
#include "ui/widgets/spinner.h"

#include <QPainter>

#include "ui/widgets/theme.h"

namespace quorvane {

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Идёт работа"));
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 60 ms make one turn in about 0.72 seconds; the wrap keeps
        // the angle between 0 and 330.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

QSize Spinner::sizeHint() const {
    return {diameter_, diameter_};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max(1.5, diameter_ / 7.0);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    QColor track = Theme::secondaryText(palette());
    track.setAlphaF(0.25);
    p.setPen(QPen(track, w));
    p.drawEllipse(r);
    QPen arc(Theme::secondaryText(palette()), w);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes
    // the arc turn clockwise.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    timer_.start();
}
void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

}  // namespace quorvane
