#pragma once

#include <QString>

namespace quorvane::Console {

// Writes one line to standard output and flushes it, control characters shown escaped (see
// escapeControls). Safe from any thread; lines never mix.
void printLine(const QString& line);

// Writes one line to standard error, the same way.
void printError(const QString& line);

// `text` with every control character written out, so that text from a settings file or a
// server cannot move the cursor, recolour or retitle the terminal, or forge further lines:
// \n, \r, \t and \x1b-style escapes for C0 controls and DEL, \u009b-style ones for the C1
// controls. Everything else (Cyrillic, other printable text) is left as it is.
QString escapeControls(const QString& text);

// Shortest decimal form that reads back to the same double, always with a fractional part:
// 10.0, 0.1, 2.5e-05.
QString formatDouble(double value);

}  // namespace quorvane::Console
