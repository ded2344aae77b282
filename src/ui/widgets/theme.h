#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace quorvane::Theme {

// The text styles of the window, as sizes and weights relative to the system font, so that
// the window follows the desktop's font settings.
enum class TextStyle { title2, title3, headline, body, callout, subheadline, caption };

QFont font(TextStyle style);
QFont font(TextStyle style, const QFont& base);
void setTextStyle(QWidget* widget, TextStyle style);

// A small palette of our own for states: tuned darker on light backgrounds so that text keeps
// its contrast, brighter on dark ones.
enum class Tone { red, green, orange };
QColor tone(Tone tone, const QPalette& palette);

bool isDark(const QPalette& palette);
// Text that is less important than the primary text: the palette's placeholder colour when
// the style defines a distinct one, otherwise the text blended towards the window colour.
QColor secondaryText(const QPalette& palette);
QColor separator(const QPalette& palette);
QColor blend(const QColor& from, const QColor& to, qreal amount);

// Sets the colour of a label-like widget's text (WindowText and Text roles).
void setForeground(QWidget* widget, const QColor& color);
void setSecondary(QWidget* widget);

// The desktop's palette with a legible placeholder colour: some platform themes hand Qt a
// placeholder of black at half opacity, which vanishes on a dark text field.
QPalette withLegiblePlaceholder(QPalette palette);

// The platform's standard light and dark palettes as Fusion draws them; the snapshot forces
// the light one, whatever the desktop uses.
QPalette lightPalette();

}  // namespace quorvane::Theme
