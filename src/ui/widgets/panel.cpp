/*
 * Draws a rounded box around a child widget that holds the contents, with an optional title label
 * above it. The panel paints the outline and fill itself, while the frame widget supplies the
 * geometry and, through its derived palette, the fill colour. Widgets placed in body() inherit
 * that palette, so their text colours are measured against the box and not the window behind it.
 */
#include "ui/widgets/panel.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr int innerPadding = 8;  // the panel's own padding inside its frame
constexpr qreal cornerRadius = 7;
}  // namespace

Panel::Panel(const QString& title, int padding, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    // Without a title no label is made, and titleLabel() returns null.
    if (!title.isEmpty()) {
        title_ = new QLabel(title, this);
        QFont f = Theme::font(Theme::TextStyle::body);
        f.setWeight(QFont::DemiBold);
        title_->setFont(f);
        title_->setContentsMargins(2, 0, 0, 0);
        outer->addWidget(title_);
    }
    frame_ = new QWidget(this);
    // The box's fill is the window colour of what it holds.
    Theme::derivePalette(frame_, [](QPalette inherited) {
        // Alpha 10 of 255 is about 4 percent black, so a window grey of 239 becomes about 230.
        const QColor fill =
            Theme::isDark(inherited) ? QColor(255, 255, 255, 14) : QColor(0, 0, 0, 10);
        return Theme::withWindow(inherited, Theme::over(fill, inherited.color(QPalette::Window)));
    });
    outer->addWidget(frame_);
    body_ = new QVBoxLayout(frame_);
    const int m = innerPadding + padding;
    body_->setContentsMargins(m, m, m, m);
}

QRect Panel::frameRect() const {
    return frame_->geometry();
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // Half-pixel inset so that the 1-pixel outline falls on whole device pixels.
    const QRectF r = QRectF(frameRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, cornerRadius, cornerRadius);
    p.fillPath(path, frame_->palette().color(QPalette::Window));
    QPen pen(Theme::separator(pal), 1);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.drawPath(path);
}

}  // namespace quorvane
