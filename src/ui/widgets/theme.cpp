#include "ui/widgets/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace quorvane::Theme {

namespace {

struct StyleMetrics {
    qreal scale;
    QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style) {
    switch (style) {
        case TextStyle::title2:
            return {1.35, QFont::Bold};
        case TextStyle::title3:
            return {1.18, QFont::Normal};
        case TextStyle::headline:
            return {1.0, QFont::DemiBold};
        case TextStyle::body:
            return {1.0, QFont::Normal};
        case TextStyle::callout:
            return {0.93, QFont::Normal};
        case TextStyle::subheadline:
            return {0.88, QFont::Normal};
        case TextStyle::caption:
            return {0.82, QFont::Normal};
    }
    return {1.0, QFont::Normal};
}

// Small styles never drop below a size that stays legible on a laptop panel.
constexpr qreal minimumPointSize = 7.5;

}  // namespace

QFont font(TextStyle style) {
    return font(style, QApplication::font());
}

QFont font(TextStyle style, const QFont& base) {
    const StyleMetrics m = metrics(style);
    QFont f = base;
    if (base.pointSizeF() > 0) {
        f.setPointSizeF(std::max(minimumPointSize, base.pointSizeF() * m.scale));
    } else if (base.pixelSize() > 0) {
        f.setPixelSize(std::max(10, qRound(base.pixelSize() * m.scale)));
    }
    f.setWeight(m.weight);
    return f;
}

void setTextStyle(QWidget* widget, TextStyle style) {
    widget->setFont(font(style));
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor tone(Tone tone, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tone) {
        case Tone::red:
            return dark ? QColor(0xff, 0x5f, 0x57) : QColor(0xd1, 0x24, 0x1c);
        case Tone::green:
            return dark ? QColor(0x3d, 0xd1, 0x68) : QColor(0x1c, 0x8a, 0x3c);
        case Tone::orange:
            return dark ? QColor(0xff, 0xa3, 0x1a) : QColor(0xc2, 0x62, 0x00);
    }
    return palette.color(QPalette::Text);
}

QColor blend(const QColor& from, const QColor& to, qreal amount) {
    const qreal a = std::clamp(amount, 0.0, 1.0);
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * a,
                            from.greenF() + (to.greenF() - from.greenF()) * a,
                            from.blueF() + (to.blueF() - from.blueF()) * a);
}

QColor secondaryText(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor placeholder = palette.color(QPalette::PlaceholderText);
    // Fusion's placeholder is the text colour at half alpha; an opaque colour composes
    // predictably on every background (the alert pane's red wash included).
    if (placeholder.alpha() == 255 && placeholder != text) return placeholder;
    return blend(text, palette.color(QPalette::Window), isDark(palette) ? 0.42 : 0.48);
}

QColor separator(const QPalette& palette) {
    return blend(palette.color(QPalette::Window), palette.color(QPalette::WindowText),
                 isDark(palette) ? 0.22 : 0.16);
}

void setForeground(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, color);
        p.setColor(group, QPalette::Text, color);
        p.setColor(group, QPalette::ButtonText, color);
    }
    QColor disabled = color;
    disabled.setAlphaF(0.45);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    widget->setPalette(p);
}

void setSecondary(QWidget* widget) {
    setForeground(widget, secondaryText(widget->palette()));
}

QPalette withLegiblePlaceholder(QPalette palette) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor text = palette.color(group, QPalette::Text);
        const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
        const QColor shown = blend(base, placeholder, placeholder.alphaF());
        const qreal contrast = std::abs(shown.lightnessF() - base.lightnessF());
        if (contrast < 0.25)
            palette.setColor(group, QPalette::PlaceholderText, blend(text, base, 0.5));
    }
    return palette;
}

QPalette lightPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette(QColor(0xef, 0xef, 0xef));
}

}  // namespace quorvane::Theme
