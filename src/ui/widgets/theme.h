#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <functional>

class QWidget;

namespace quorvane::Theme {

// The text styles of the window, as sizes and weights relative to the system font, so that
// the window follows the desktop's font settings.
enum class TextStyle { title2, title3, headline, body, callout, subheadline, caption };

QFont font(TextStyle style);
QFont font(TextStyle style, const QFont& base);
void setTextStyle(QWidget* widget, TextStyle style);

// A small palette of our own for states: tuned darker on light backgrounds so that text keeps
// its contrast, brighter on dark ones; `accent` is the palette's highlight (the desktop's
// accent colour) and `gray` a neutral one.
enum class Tone { red, green, orange, accent, gray };
QColor tone(Tone tone, const QPalette& palette);

// Legibility as the web's accessibility guidelines measure it: the relative luminance of a
// colour (0 for black, 1 for white) and the contrast of two colours, from 1 to 21. Text is
// legible from 4.5.
constexpr double legibleContrast = 4.5;
double luminance(const QColor& color);
double contrast(const QColor& a, const QColor& b);
// `color` as it shows over an opaque `background` (its alpha composed in).
QColor over(const QColor& color, const QColor& background);
// `color` over `background`, moved towards black or white (whichever contrasts more with the
// background) just far enough to reach `ratio`; an opaque colour that already reaches it is
// returned as it is.
QColor legible(const QColor& color, const QColor& background, double ratio = legibleContrast);
// The fill of the button that puts a reply on air: the red tone, made legible for the palette's
// highlighted-text colour (the label of a filled button).
QColor transmit(const QPalette& palette);

// The kinds of text in the window. Each is drawn in a colour derived from the palette the widget
// inherits and made legible against that palette's window colour (which a widget that paints its
// own background publishes, see derivePalette).
enum class Ink { primary, secondary, red, fadedRed, green, orange };
QColor ink(Ink ink, const QPalette& palette);

bool isDark(const QPalette& palette);
// Text that is less important than the primary text: the palette's placeholder colour when
// the style defines a distinct one, otherwise the text blended towards the window colour.
QColor secondaryText(const QPalette& palette);
QColor separator(const QPalette& palette);
QColor blend(const QColor& from, const QColor& to, qreal amount);

// Keeps `widget`'s palette derived from the palette it inherits (its parent's, or the
// application's for a window): `derive` gets the inherited palette and returns it with the roles
// it changes. Applied now and again whenever the inherited palette changes (the desktop turning
// to its dark palette, a parent deriving its own), so no colour outlives the palette it came
// from.
void derivePalette(QWidget* widget, std::function<QPalette(QPalette inherited)> derive);

// Sets the colour of a label-like widget's text (WindowText, Text and ButtonText roles), as a
// derived palette: in `ink`, or in a colour the function picks from the inherited palette.
void setInk(QWidget* widget, Ink ink);
void setInk(QWidget* widget, std::function<QColor(const QPalette& inherited)> color);
void setSecondary(QWidget* widget);
// A fixed colour, checked against the inherited palette's window colour (made legible on it).
void setForeground(QWidget* widget, const QColor& color);
// The palette with its window colour (every group) in `color`: for a widget that paints its own
// background, so that what is drawn on it is measured against that.
QPalette withWindow(QPalette palette, const QColor& color);
// The palette with every role set explicitly, so that a window given it keeps all of them.
QPalette withEveryRole(const QPalette& palette);
// The palette with its text roles (active and inactive) in `color`, disabled ones faded.
QPalette withForeground(QPalette palette, const QColor& color);

// The palette with a legible placeholder colour (on the text fields' base colour): some
// platform themes hand Qt a placeholder of black at half opacity, which vanishes on a dark text
// field, and Fusion's own grey is a little too light.
QPalette withLegiblePlaceholder(QPalette palette);

// The platform's standard light and dark palettes as Fusion draws them; the snapshot forces
// the light one, whatever the desktop uses.
QPalette lightPalette();

}  // namespace quorvane::Theme
