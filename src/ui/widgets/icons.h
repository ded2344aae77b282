#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quorvane {

// The symbols the window shows. Each is looked up in the desktop's icon theme by its
// freedesktop name (the symbolic variant first) and falls back to a drawing shipped with the
// program, so that every one of them appears even where no icon theme is installed.
enum class Symbol {
    waveform,         // the transcript header
    ear,              // start listening
    stop,             // stop listening
    microphone,       // record my speech
    stopCircle,       // stop recording
    refresh,          // re-read the device list
    speaker,          // transmit the reply
    compose,          // compose a request
    gear,             // models and languages
    okCircle,         // model ready
    errorOctagon,     // model failed to load
    noticeCircle,     // no model loaded
    warningTriangle,  // the alert pane header
    play,             // play an alert's clip
    check,            // acknowledge an alert
    logbook,          // the radio logbook
    radio,            // the radio sheet
};

namespace Icons {

// Every symbol, for tests and for warming the cache.
const QList<Symbol>& allSymbols();

// The freedesktop icon name tried first (empty when no theme icon fits),
// and the resource path of the shipped drawing.
QString themeName(Symbol symbol);
QString bundledPath(Symbol symbol);

// The symbol drawn in one colour. Monochrome symbols take the colour of the text they stand
// next to (or the state colour they carry), in light and dark palettes alike; the disabled
// form is the same colour at reduced opacity. Crisp at every device pixel ratio: the source
// is rendered at the requested size, then tinted.
QIcon symbol(Symbol symbol, const QColor& tint);

// The untinted lookup: the theme's icon when the theme has one under that exact name,
// otherwise the shipped drawing.
QIcon source(Symbol symbol);

// Makes theme lookups work where the platform gives Qt no icon theme (a bare X server, the
// offscreen platform): adds the XDG icon folders to the search path and picks an installed
// theme (Adwaita when present). A theme the desktop chose is left alone.
void installThemeDefaults();

// The application icon (the desktop's "quorvane" icon, else the shipped one).
QIcon applicationIcon();

}  // namespace Icons
}  // namespace quorvane
