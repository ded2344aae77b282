#include "ui/widgets/tint_button.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr qreal cornerRadius = 6;
constexpr int iconTextGap = 6;
}  // namespace

TintButton::TintButton(Look look, QWidget* parent) : QPushButton(parent), look_(look) {
    if (look_ == Look::borderless) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }
    setAttribute(Qt::WA_Hover);
    refresh();
}

void TintButton::setSymbol(std::optional<Symbol> symbol) {
    symbol_ = symbol;
    refresh();
}

void TintButton::setTint(const QColor& tint) {
    tint_ = tint;
    tone_.reset();
    refresh();
}

void TintButton::setTint(Theme::Tone tone) {
    tint_ = QColor();
    tone_ = tone;
    refresh();
}

QColor TintButton::tint() const {
    return tone_ ? Theme::tone(*tone_, palette()) : tint_;
}

QColor TintButton::effectiveTint() const {
    const QColor t = tint();
    return t.isValid() ? t : palette().color(QPalette::Active, QPalette::Highlight);
}

QColor TintButton::fillColor() const {
    QColor fill = effectiveTint();
    if (!isEnabled()) {
        fill.setAlphaF(0.35);
        return fill;
    }
    if (isDown()) {
        fill = fill.darker(118);
    } else if (hovered_) {
        fill = fill.lighter(108);
    }
    // A desktop accent that is too light for its own highlighted text gets darker here (and
    // one too dark, lighter), rather than the label fading into it.
    return Theme::legible(fill, labelColor());
}

QColor TintButton::labelColor() const {
    const QPalette& pal = palette();
    switch (look_) {
        case Look::prominent: {
            QColor c = pal.color(QPalette::Active, QPalette::HighlightedText);
            if (!isEnabled()) c.setAlphaF(0.6);
            return c;
        }
        case Look::bordered: {
            const QColor t = tint();
            QColor c = t.isValid() ? t : pal.color(QPalette::Active, QPalette::ButtonText);
            if (!isEnabled()) {
                c.setAlphaF(0.4);
                return c;
            }
            // The style shades its buttons: the label must hold on the lightest shade of a
            // dark button and on the darkest of a light one.
            const QColor button = pal.color(QPalette::Active, QPalette::Button);
            return Theme::legible(c, Theme::isDark(pal) ? button.lighter(135) : button.darker(110));
        }
        case Look::borderless: {
            if (!isEnabled()) return Theme::secondaryText(pal);
            QColor c = Theme::legible(effectiveTint(), pal.color(QPalette::Window));
            if (isDown()) c = c.darker(125);
            return c;
        }
    }
    return pal.color(QPalette::ButtonText);
}

void TintButton::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    if (symbol_) {
        QColor c = labelColor();
        c.setAlphaF(1.0);
        setIcon(Icons::symbol(*symbol_, c));
    } else {
        setIcon(QIcon());
    }
    refreshing_ = false;
    update();
}

int TintButton::sidePadding() const {
    return look_ == Look::borderless ? 4 : 6;
}

QSize TintButton::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // Two pixels of slack: advances are fractional, and elidedText() must not cut the label.
    int content = fm.horizontalAdvance(text()) + 2 * sidePadding() + 2;
    if (!icon().isNull()) content += iconSize().width() + (text().isEmpty() ? 0 : iconTextGap);
    if (look_ == Look::borderless) {
        return {content, std::max(fm.height(), iconSize().height()) + 6};
    }
    // The style's size, but wide enough for the label as this button draws it (the style
    // counts fewer pixels around and beside the symbol than are drawn here).
    QSize s = QPushButton::sizeHint();
    if (!text().isEmpty()) s.setWidth(std::max(s.width(), content));
    return s;
}

QString TintButton::shownText() const {
    const QFontMetrics fm = fontMetrics();
    const int iconWidth = icon().isNull() ? 0 : iconSize().width();
    const int gap = icon().isNull() || text().isEmpty() ? 0 : iconTextGap;
    const int available = width() - 2 * sidePadding() - iconWidth - gap;
    return fm.elidedText(text(), Qt::ElideRight, std::max(0, available));
}

QSize TintButton::minimumSizeHint() const {
    if (look_ == Look::borderless) return sizeHint();
    return QPushButton::minimumSizeHint();
}

void TintButton::paintEvent(QPaintEvent*) {
    if (look_ == Look::bordered) {
        // The style's frame and focus, then symbol and label in the label colour, with the gap
        // of the other looks (the style would set the symbol right against the text).
        QStylePainter painter(this);
        QStyleOptionButton frame;
        initStyleOption(&frame);
        frame.text.clear();
        frame.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, frame);
        drawLabel(painter);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (look_ == Look::prominent) {
        QPainterPath path;
        path.addRoundedRect(frame, cornerRadius, cornerRadius);
        p.fillPath(path, fillColor());
        // A thin darker rim keeps the edge visible on light windows.
        QPen rim(fillColor().darker(125), 1);
        rim.setCosmetic(true);
        p.setPen(rim);
        p.drawPath(path);
    }
    if (hasFocus() && (option.state & QStyle::State_KeyboardFocusChange)) {
        QColor ring = effectiveTint();
        ring.setAlphaF(0.6);
        QPen pen(ring, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }
    drawLabel(p);
}

void TintButton::drawLabel(QPainter& p) {
    // Icon and text, centred together.
    const QFontMetrics fm = fontMetrics();
    const QSize iconSz = icon().isNull() ? QSize() : iconSize();
    const int gap = icon().isNull() || text().isEmpty() ? 0 : iconTextGap;
    const QString label = shownText();
    const int contentWidth = iconSz.width() + gap + fm.horizontalAdvance(label);
    int x = (width() - contentWidth) / 2;
    // A pressed bordered button moves its content as the style does.
    const int shift = look_ == Look::bordered && isDown() ? 1 : 0;
    if (!icon().isNull()) {
        const QRect iconRect(x + shift, (height() - iconSz.height()) / 2 + shift, iconSz.width(),
                             iconSz.height());
        icon().paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += iconSz.width() + gap;
    }
    QFont f = font();
    if (look_ == Look::borderless && hovered_ && isEnabled() && !isFlat()) f.setUnderline(true);
    p.setFont(f);
    p.setPen(labelColor());
    p.drawText(QRect(x + shift, shift, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
               label);
}

void TintButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

void TintButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void TintButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

}  // namespace quorvane
