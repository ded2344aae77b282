#pragma once

#include <QString>

namespace quorvane::Console {

// Writes one line to standard output and flushes it. Safe from any thread; lines never mix.
void printLine(const QString& line);

// Writes one line to standard error.
void printError(const QString& line);

// Shortest decimal form that reads back to the same double, always with a fractional part:
// 10.0, 0.1, 2.5e-05.
QString formatDouble(double value);

}  // namespace quorvane::Console
