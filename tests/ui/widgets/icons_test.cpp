/*
 * Renders the symbols and the application icon to pixmaps and judges the result by its pixels: how
 * much is covered, in which colour, at what size and opacity. inkOf() does the counting for the
 * symbols, while inkShare() serves the application icon. One test changes the process-wide icon
 * theme to see whether an icon comes from the theme or from the shipped drawing, with ThemeGuard
 * putting the old theme back.
 */
#include "ui/widgets/icons.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QPixmap>

#include "ui/widget_support.h"

using quorvane::Symbol;
namespace Icons = quorvane::Icons;

namespace {

// Counts the pixels that carry ink, and checks that every one of them has the tint's colour.
struct Ink {
    int pixels = 0;
    int offColour = 0;
};

// Pixels under half opacity, mainly smoothed edges, are left out, since undoing the alpha
// multiplication of a faint pixel gives an inexact colour. The rest may differ by 8 per channel:
// for a red of 209, 201 to 217 pass.
Ink inkOf(const QPixmap& pixmap, const QColor& tint) {
    Ink ink;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128) continue;
            ++ink.pixels;
            if (std::abs(c.red() - tint.red()) > 8 || std::abs(c.green() - tint.green()) > 8 ||
                std::abs(c.blue() - tint.blue()) > 8) {
                ++ink.offColour;
            }
        }
    }
    return ink;
}

// Restoring in the destructor also covers an ASSERT that returns from the test early.
class ThemeGuard {
  public:
    explicit ThemeGuard(const QString& theme) : saved_(QIcon::themeName()) {
        QIcon::setThemeName(theme);
    }
    ~ThemeGuard() { QIcon::setThemeName(saved_); }

  private:
    QString saved_;
};

}  // namespace

TEST(Icons, EveryShippedDrawingRendersWithInk) {
    for (Symbol symbol : Icons::allSymbols()) {
        SCOPED_TRACE(Icons::bundledPath(symbol).toStdString());
        ASSERT_TRUE(QFileInfo::exists(Icons::bundledPath(symbol)));
        const QPixmap pixmap = QIcon(Icons::bundledPath(symbol)).pixmap(QSize(32, 32));
        ASSERT_FALSE(pixmap.isNull()) << "the SVG image plugin (libqt6svg6) is missing";
        // Only the pixel count is read here, so the tint does not matter. Of 1024 pixels, more
        // than 85 and fewer than 921 must carry ink.
        const Ink ink = inkOf(pixmap, Qt::black);
        // A drawing covers a fair part of its square but not all of it.
        EXPECT_GT(ink.pixels, 32 * 32 / 12);
        EXPECT_LT(ink.pixels, 32 * 32 * 9 / 10);
    }
}

TEST(Icons, TintedSymbolsAreOneColourAndCrispAtEveryScale) {
    const QColor tint(0xd1, 0x24, 0x1c);
    for (Symbol symbol : Icons::allSymbols()) {
        SCOPED_TRACE(Icons::bundledPath(symbol).toStdString());
        const QIcon icon = Icons::symbol(symbol, tint);
        for (qreal scale : {1.0, 1.5, 2.0}) {
            const QPixmap pixmap = icon.pixmap(QSize(16, 16), scale);
            // Drawn at the device resolution, not scaled up from a 16-pixel image.
            EXPECT_EQ(pixmap.width(), qRound(16 * scale));
            EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), scale);
            const Ink ink = inkOf(pixmap, tint);
            EXPECT_GT(ink.pixels, 0);
            EXPECT_EQ(ink.offColour, 0);
        }
        // The disabled form keeps the colour and fades it.
        const QImage disabled = icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled)
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        // The highest alpha is taken because smoothed edges are fainter than the body of a stroke;
        // a fully opaque drawing would give 255.
        int maxAlpha = 0;
        for (int y = 0; y < disabled.height(); ++y) {
            for (int x = 0; x < disabled.width(); ++x) {
                maxAlpha = std::max(maxAlpha, disabled.pixelColor(x, y).alpha());
            }
        }
        EXPECT_GT(maxAlpha, 40);
        EXPECT_LT(maxAlpha, 140);
    }
}

TEST(Icons, ThemeIconsAreUsedOnlyUnderTheirExactName) {
    if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme"))) {
        GTEST_SKIP() << "adwaita-icon-theme is not installed";
    }
    {
        ThemeGuard theme(QStringLiteral("Adwaita"));
        for (Symbol symbol : Icons::allSymbols()) {
            const QString name = Icons::themeName(symbol);
            const QIcon icon = Icons::source(symbol);
            ASSERT_FALSE(icon.isNull());
            if (name.isEmpty()) {
                EXPECT_TRUE(icon.name().isEmpty()) << icon.name().toStdString();
            } else {
                // Qt's theme lookup can shorten a name at its dashes until something matches, and
                // name() then reports the shorter one; exact equality rules that out.
                EXPECT_EQ(icon.name(), name + QStringLiteral("-symbolic"));
            }
        }
    }
    // A theme without these names (or none at all): every symbol still has its drawing.
    ThemeGuard theme(QStringLiteral("no-such-theme"));
    for (Symbol symbol : Icons::allSymbols()) {
        const QIcon icon = Icons::source(symbol);
        EXPECT_TRUE(icon.name().isEmpty());
        EXPECT_FALSE(icon.pixmap(QSize(16, 16)).isNull());
    }
}

TEST(Icons, ApplicationIconRendersAtTheDesktopSizes) {
    const QIcon icon = Icons::applicationIcon();
    for (int size : {16, 32, 48, 128}) {
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        // QIcon may return a smaller pixmap than asked for, so equality shows that the size is
        // really available. It also presumes a device pixel ratio of 1.
        ASSERT_EQ(pixmap.width(), size);
        EXPECT_GT(quorvane::test::inkShare(pixmap.toImage()), 0.2);
    }
}
