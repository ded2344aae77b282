/*
 * Writes whole lines to the standard streams and formats numbers for them.
 */
#include "cli/console.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>

namespace quorvane::Console {

namespace {

// One mutex serves both streams, so output and error lines do not mix on a shared terminal either.
std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}

void write(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(outputMutex());
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void printLine(const QString& line) { write(stdout, line); }

void printError(const QString& line) { write(stderr, line); }

QString formatDouble(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Both "nan" and "inf" contain an n, so neither gets a ".0" added. For finite values, "10"
    // becomes "10.0", while "0.1" and "1e+20" stay as they are.
    const bool finite = text.find_first_of("ni") == std::string::npos;  // nan, inf
    if (finite && text.find_first_of(".e") == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

}  // namespace quorvane::Console
