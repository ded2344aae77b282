/*
 * Finds an icon for each symbol, first in the desktop's icon theme and then among the bundled
 * drawings, and can recolour it in one tint. A single table links a symbol to its theme name and
 * its drawing, and the lookups read it through info. symbol wraps what source finds in an engine
 * that tints at paint time, so the result suits the requested size and pixel ratio.
 * installThemeDefaults changes the search paths and theme name that QIcon shares across the whole
 * process, so it belongs before the lookups that depend on them.
 */
#include "ui/widgets/icons.h"

#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

namespace quorvane::Icons {

namespace {

// One row of the table; an empty theme name sends the symbol straight to its bundled drawing.
struct SymbolInfo {
    Symbol symbol;
    const char* theme;  // freedesktop name without the "-symbolic" suffix
    const char* file;   // shipped drawing under :/quorvane/icons/symbols/
};

// The freedesktop icon names include no waveform and no ear; those come from our own
// drawings everywhere.
constexpr SymbolInfo table[] = {
    {Symbol::waveform, "", "waveform"},
    {Symbol::ear, "", "ear"},
    {Symbol::stop, "media-playback-stop", "stop"},
    {Symbol::microphone, "audio-input-microphone", "microphone"},
    {Symbol::stopCircle, "", "stop-circle"},
    {Symbol::refresh, "view-refresh", "refresh"},
    {Symbol::speaker, "audio-volume-high", "speaker"},
    {Symbol::compose, "insert-text", "compose"},
    {Symbol::gear, "emblem-system", "gear"},
    {Symbol::okCircle, "emblem-ok", "ok-circle"},
    {Symbol::errorOctagon, "dialog-error", "error-octagon"},
    {Symbol::noticeCircle, "emblem-important", "notice-circle"},
    {Symbol::warningTriangle, "dialog-warning", "warning-triangle"},
    {Symbol::play, "media-playback-start", "play"},
    {Symbol::check, "object-select", "check"},
    {Symbol::logbook, "", "logbook"},
    {Symbol::radio, "", "radio"},
};

const SymbolInfo& info(Symbol symbol) {
    for (const SymbolInfo& entry : table) {
        if (entry.symbol == symbol) return entry;
    }
    // A symbol without a row gets the first one, the waveform, so the returned reference is valid
    // in every case.
    return table[0];
}

// Qt's theme lookup drops trailing name parts when a name is missing ("dialog-error" would
// find an unrelated "dialog" icon), so only an icon found under the exact name counts.
QIcon exactThemeIcon(const QString& name) {
    if (name.isEmpty()) return {};
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() || icon.name() != name) return {};
    return icon;
}

// Draws a source icon in a single colour at the requested device pixel ratio.
class TintedIconEngine final : public QIconEngine {
  public:
    TintedIconEngine(QIcon source, QColor tint) : source_(std::move(source)), tint_(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The painter works in logical units but the pixmap is made in device pixels: a 16 by 16
        // rectangle at ratio 2 asks for 32 by 32.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pix = scaledPixmap(rect.size() * scale, mode, state, scale);
        painter->drawPixmap(rect, pix);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels here (QIcon has already multiplied the logical size by
    // `scale`).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // Undoes that multiplication, because QIcon::pixmap takes a logical size and the ratio
        // apart: 32 at scale 2 becomes 16 again. A scale of zero or less leaves the size as it is.
        const QSize logical = scale > 0 ? (QSizeF(size) / scale).toSize() : size;
        // Always the Normal picture, whatever the mode: the disabled look comes from the weaker
        // alpha below, and the source's own disabled rendering would fade it twice.
        QPixmap pix = source_.pixmap(logical, scale, QIcon::Normal, state);
        if (pix.isNull()) return pix;
        QColor color = tint_;
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4);
        QPainter p(&pix);
        // SourceIn keeps the alpha of the drawing and replaces its colours, so only the shape of
        // the source icon survives.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The painter on a pixmap counts in logical units too, hence the division: 32 device
        // pixels at ratio 2 are covered by a rectangle of 16.
        p.fillRect(QRectF(QPointF(0, 0), QSizeF(pix.size()) / pix.devicePixelRatio()), color);
        return pix;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return source_.actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return source_.availableSizes(mode, state);
    }

    QString key() const override { return QStringLiteral("quorvane-tinted"); }
    QIconEngine* clone() const override { return new TintedIconEngine(source_, tint_); }
    bool isNull() override { return source_.isNull(); }

  private:
    QIcon source_;
    QColor tint_;
};

bool themeInstalled(const QString& theme) {
    for (const QString& dir : QIcon::themeSearchPaths()) {
        // A theme counts as installed when one search path holds its folder with an index.theme; a
        // bare folder is not enough.
        if (QFileInfo::exists(QDir(dir).filePath(theme + QStringLiteral("/index.theme")))) {
            return true;
        }
    }
    return false;
}

}  // namespace

const QList<Symbol>& allSymbols() {
    // Built on the first call and kept, in the order of the table, so a new row there shows up
    // here without further work.
    static const QList<Symbol> symbols = [] {
        QList<Symbol> list;
        for (const SymbolInfo& entry : table) list << entry.symbol;
        return list;
    }();
    return symbols;
}

QString themeName(Symbol symbol) {
    return QString::fromLatin1(info(symbol).theme);
}

QString bundledPath(Symbol symbol) {
    return QStringLiteral(":/quorvane/icons/symbols/%1.svg").arg(QLatin1String(info(symbol).file));
}

QIcon source(Symbol symbol) {
    const QString name = themeName(symbol);
    if (!name.isEmpty()) {
        // The symbolic variant is tried first. For errorOctagon the order is
        // dialog-error-symbolic, dialog-error, then the bundled error-octagon.svg.
        QIcon icon = exactThemeIcon(name + QStringLiteral("-symbolic"));
        if (icon.isNull()) icon = exactThemeIcon(name);
        if (!icon.isNull()) return icon;
    }
    return QIcon(bundledPath(symbol));
}

QIcon symbol(Symbol symbol, const QColor& tint) {
    // The QIcon takes ownership of the engine, so nothing here has to delete it.
    return QIcon(new TintedIconEngine(source(symbol), tint));
}

void installThemeDefaults() {
    QStringList paths = QIcon::themeSearchPaths();
    QStringList wanted =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                  QStandardPaths::LocateDirectory);
    wanted << QStringLiteral("/usr/share/icons");
    for (const QString& dir : wanted) {
        // Existing paths keep their place and so their precedence; folders already listed or not
        // present are skipped.
        if (!paths.contains(dir) && QFileInfo(dir).isDir()) paths << dir;
    }
    // Has to come before the theme checks below, because themeInstalled searches the paths set
    // here.
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::fallbackThemeName().isEmpty())
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    const QString current = QIcon::themeName();
    // An installed theme other than hicolor is kept. An empty name, hicolor or a theme that is not
    // found gives way to Adwaita, but only if that is installed; otherwise the name stays as it
    // was.
    if (current.isEmpty() || current == QStringLiteral("hicolor") || !themeInstalled(current)) {
        if (themeInstalled(QStringLiteral("Adwaita"))) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
    }
}

QIcon applicationIcon() {
    // An icon installed in the theme under the application's name wins over the bundled one.
    QIcon icon = exactThemeIcon(QStringLiteral("quorvane"));
    if (!icon.isNull()) return icon;
    return QIcon(QStringLiteral(":/quorvane/icons/app/quorvane.svg"));
}

}  // namespace quorvane::Icons
