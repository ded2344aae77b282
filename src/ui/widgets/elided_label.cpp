/*
 * Draws a text on one line, shortened to the current width. Painting and the tooltip both go
 * through displayedText, so they agree on whether the text is cut. That answer depends on the
 * text, the width and the font, so a change of any of them refreshes the tooltip.
 */
#include "ui/widgets/elided_label.h"

#include <QEvent>
#include <QPainter>

namespace quorvane {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    // Ignored lets the layout set the width without regard to the hint, so a long text does not
    // widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    updateToolTip();
    update();
}

QString ElidedLabel::displayedText() const {
    // Line breaks in a status text would make a second line; they read as spaces here.
    QString single = text_;
    single.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(single, mode_, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(text_) + 2, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               displayedText());
}

void ElidedLabel::resizeEvent(QResizeEvent*) {
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        updateToolTip();
    }
    QWidget::changeEvent(event);
}

void ElidedLabel::updateToolTip() {
    QString single = text_;
    single.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Compared with the single-line form, since a text that merely contains a line break is not
    // cut; the tooltip itself keeps the breaks.
    setToolTip(displayedText() == single ? QString() : text_);
}

}  // namespace quorvane
