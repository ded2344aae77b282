/*
 * Works out fonts and colours from the application font and the palette a widget inherits. Colours
 * are picked from that palette or from fixed tones, and text colours are then shifted by legible()
 * until they contrast enough with their background. The setters for text colour all go through
 * derivePalette(), which hangs a follower object on the widget to recompute its palette when the
 * inherited one changes. A widget holds one follower at a time, so a later setter replaces an
 * earlier one, and changes that belong together must go into a single derivation.
 */
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <cmath>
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
    // A QFont holds its size in points or in pixels, and the unit not in use reads as -1, so the
    // scaling stays in the unit of the base. A 9-point base gives a caption of 9 * 0.82 = 7.38,
    // raised to 7.5; a 16-pixel base gives a title2 of 21.6, rounded to 22.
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
        case Tone::accent:
            return palette.color(QPalette::Active, QPalette::Highlight);
        case Tone::gray:
            return QColor(0x8e, 0x8e, 0x93);
        case Tone::red:
            return dark ? QColor(0xff, 0x5f, 0x57) : QColor(0xd1, 0x24, 0x1c);
        case Tone::green:
            return dark ? QColor(0x3d, 0xd1, 0x68) : QColor(0x1c, 0x8a, 0x3c);
        case Tone::orange:
            return dark ? QColor(0xff, 0xa3, 0x1a) : QColor(0xc2, 0x62, 0x00);
    }
    return palette.color(QPalette::Text);
}

// Mixes the channels linearly and ignores both alphas, so the result is opaque.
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

double luminance(const QColor& color) {
    auto linear = [](qreal c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& color, const QColor& background) {
    QColor shown = blend(background, color, color.alphaF());
    shown.setAlpha(255);
    return shown;
}

QColor legible(const QColor& color, const QColor& background, double ratio) {
    // Measured as drawn: on whole 8-bit channels, with a hair of margin for the rounding of
    // what lies under it.
    ratio += 0.02;
    auto drawn = [](const QColor& c) { return QColor(c.rgb()); };
    const QColor bg = drawn(over(background, Qt::white));
    const QColor start = drawn(over(color, bg));
    // An opaque colour goes back untouched, but a translucent one comes back as its opaque
    // composite, which is the colour that was measured.
    if (contrast(start, bg) >= ratio) return color.alpha() == 255 ? color : start;
    const QColor extreme =
        contrast(Qt::black, bg) >= contrast(Qt::white, bg) ? QColor(Qt::black) : QColor(Qt::white);
    // The smallest step towards the extreme that is enough keeps as much of the hue as can be.
    constexpr int steps = 50;
    for (int i = 1; i < steps; ++i) {
        const QColor moved = drawn(blend(start, extreme, qreal(i) / steps));
        if (contrast(moved, bg) >= ratio) return moved;
    }
    // On the background where black and white contrast equally, both reach about 4.58. The default
    // ratio with its margin, 4.52, can therefore be met on any background, while a higher one may
    // not be, and then this is the closest available.
    return extreme;
}

QColor transmit(const QPalette& palette) {
    return legible(tone(Tone::red, palette),
                   palette.color(QPalette::Active, QPalette::HighlightedText));
}

QColor ink(Ink ink, const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    QColor c;
    switch (ink) {
        case Ink::primary:
            c = palette.color(QPalette::WindowText);
            break;
        case Ink::secondary:
            c = secondaryText(palette);
            break;
        case Ink::red:
            c = tone(Tone::red, palette);
            break;
        case Ink::fadedRed:
            c = tone(Tone::red, palette);
            // The alpha is composed with the window colour in legible(), so the ink handed back is
            // opaque.
            c.setAlphaF(0.7);
            break;
        case Ink::green:
            c = tone(Tone::green, palette);
            break;
        case Ink::orange:
            c = tone(Tone::orange, palette);
            break;
    }
    return legible(c, window);
}

namespace {

// Re-derives a widget's palette whenever the palette it inherits changes. The widget's own
// palette change (its parent's passed down, or the desktop's) and its parent's are both
// watched: a parent change that touches only roles the widget sets would not reach it.
class PaletteFollower : public QObject {
  public:
    // As a child of the widget, the follower is destroyed with it, so the raw widget_ pointer does
    // not dangle. The parent must be known before the first apply(), which reads its palette.
    PaletteFollower(QWidget* widget, std::function<QPalette(QPalette)> derive)
        : QObject(widget), widget_(widget), derive_(std::move(derive)) {
        widget_->installEventFilter(this);
        watchParent();
        apply();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ParentChange:
                // Only the widget's own move changes which parent to watch. When the parent itself
                // is moved, its palette may change, so the derivation still runs again.
                if (watched == widget_) watchParent();
                apply();
                break;
            case QEvent::PaletteChange:
            case QEvent::ApplicationPaletteChange:
                apply();
                break;
            default:
                break;
        }
        return false;
    }

  private:
    void watchParent() {
        if (parent_) parent_->removeEventFilter(this);
        parent_ = widget_->parentWidget();
        if (parent_) parent_->installEventFilter(this);
    }

    void apply() {
        // The setPalette() call below sends a PaletteChange to the widget, which comes straight
        // back through eventFilter(); the flag stops the recursion.
        if (applying_) return;
        applying_ = true;
        // Starts from the parent's palette because the widget's own already holds the last
        // derivation, which would otherwise be applied on top of itself.
        QPalette inherited = parent_ ? parent_->palette() : QApplication::palette(widget_);
        // Only the roles `derive` sets become the widget's own; the rest keep following.
        inherited.setResolveMask(0);
        const QPalette derived = derive_(inherited);
        // Comparing colours alone is not enough: a role set to the very colour it inherits looks
        // equal, yet still has to be marked as the widget's own.
        if (derived != widget_->palette() ||
            derived.resolveMask() != widget_->palette().resolveMask())
            widget_->setPalette(derived);
        applying_ = false;
    }

    QWidget* widget_;
    QPointer<QWidget> parent_;
    std::function<QPalette(QPalette)> derive_;
    bool applying_ = false;
};

}  // namespace

void derivePalette(QWidget* widget, std::function<QPalette(QPalette inherited)> derive) {
    // One follower per widget: a new derivation replaces the old one.
    for (QObject* child : widget->children()) {
        // The class has no Q_OBJECT macro, so qobject_cast could not pick it out. Deleting the
        // follower alters the child list being walked, so the loop has to end right after it.
        if (auto* old = dynamic_cast<PaletteFollower*>(child)) {
            delete old;
            break;
        }
    }
    new PaletteFollower(widget, std::move(derive));
}

QPalette withWindow(QPalette p, const QColor& color) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Window, color);
    return p;
}

QPalette withEveryRole(const QPalette& palette) {
    // Filling a fresh palette through setBrush() marks each role as set, whereas a plain copy
    // would keep the marks of its source.
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = QPalette::ColorRole(role);
            p.setBrush(group, r, palette.brush(group, r));
        }
    }
    return p;
}

QPalette withForeground(QPalette p, const QColor& color) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, color);
        p.setColor(group, QPalette::Text, color);
        p.setColor(group, QPalette::ButtonText, color);
    }
    QColor disabled = color;
    // At this opacity black text on a white window shows as a grey of about 140.
    disabled.setAlphaF(0.45);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

void setInk(QWidget* widget, std::function<QColor(const QPalette& inherited)> color) {
    // The colour function is kept and run again at each derivation, so whatever it captures must
    // live as long as the follower.
    derivePalette(widget, [color = std::move(color)](QPalette inherited) {
        return withForeground(inherited, color(inherited));
    });
}

void setInk(QWidget* widget, Ink kind) {
    setInk(widget, [kind](const QPalette& inherited) { return ink(kind, inherited); });
}

void setForeground(QWidget* widget, const QColor& color) {
    setInk(widget, [color](const QPalette& inherited) {
        // For a widget inside a Panel's body, the inherited window colour is the box's fill, not
        // that of the window around it.
        return legible(color, inherited.color(QPalette::Window));
    });
}

void setSecondary(QWidget* widget) {
    setInk(widget, Ink::secondary);
}

QPalette withLegiblePlaceholder(QPalette palette) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
        const QColor shown = legible(placeholder, base);
        // A translucent placeholder comes back opaque, so it is replaced even when its contrast is
        // enough. An opaque one that passes is not written, which leaves its role unmarked if it
        // was.
        if (shown != placeholder) palette.setColor(group, QPalette::PlaceholderText, shown);
    }
    return palette;
}

QPalette lightPalette() {
    // The factory hands over ownership of the style, and the palette is returned by value, so it
    // outlives the style. If the factory gives null, a palette is computed from a light grey
    // button colour.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette(QColor(0xef, 0xef, 0xef));
}

}  // namespace quorvane::Theme
