/*
 * Prints single lines as UTF-8 and turns numbers and control characters into readable text. Both
 * print functions go through write(), which escapes the line and then holds one mutex, shared by
 * the two streams, until the text and its newline are flushed.
 */
#include "cli/console.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>

namespace quorvane::Console {

namespace {

std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}

void write(std::FILE* stream, const QString& line) {
    const QByteArray bytes = escapeControls(line).toUtf8();
    std::lock_guard lock(outputMutex());
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void printLine(const QString& line) {
    write(stdout, line);
}

void printError(const QString& line) {
    write(stderr, line);
}

QString escapeControls(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u <= 0x9f)) {
            shown += c;
        } else if (u == '\n') {
            shown += QLatin1String("\\n");
        } else if (u == '\r') {
            shown += QLatin1String("\\r");
        } else if (u == '\t') {
            shown += QLatin1String("\\t");
        } else if (u < 0x80) {
            // Padded to two hex digits: ESC, 27, becomes \x1b and NUL becomes \x00.
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

QString formatDouble(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so the end of the text comes from result.ptr.
    std::string text(buffer, result.ptr);
    const bool finite = text.find_first_of("ni") == std::string::npos;  // nan, inf
    // 10 comes out as "10" and gains ".0"; 2.5e-05 already has a point, and 1e+30 is left alone
    // because of its exponent.
    if (finite && text.find_first_of(".e") == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

}  // namespace quorvane::Console
