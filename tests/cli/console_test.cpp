// What the program writes to the terminal: text from a settings file or a server is shown, never
// obeyed by the terminal.

#include "cli/console.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>
#include <cstdio>

#include "cli/ptt_check.h"
#include "support/qt_printers.h"

namespace {

// Standard output of `run`, through a file in place of descriptor 1.
QByteArray captureStandardOutput(const QString& file, const std::function<void()>& run) {
    // Anything stdio still buffers from earlier is written out first; left until after the swap,
    // it would land in the file and count as output of `run`.
    std::fflush(stdout);
    // A second descriptor for the real standard output, needed to put it back afterwards.
    const int saved = ::dup(1);
    FILE* sink = std::fopen(QFile::encodeName(file).constData(), "w");
    if (saved < 0 || !sink) {
        ADD_FAILURE() << "cannot redirect standard output";
        return {};
    }
    ::dup2(::fileno(sink), 1);
    run();
    // Flushed while descriptor 1 still leads to the file. After the restore, buffered text would
    // go to the terminal and be missing from the result.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(sink);
    QFile out(file);
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

}  // namespace

TEST(ConsoleEscape, ControlCharactersAreWrittenOut) {
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {"plain text, ASCII", "plain text, ASCII"},
        {QStringLiteral("Русский текст — «кавычки»"), QStringLiteral("Русский текст — «кавычки»")},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"line\nERROR: forged", "line\\nERROR: forged"},
        {"over\rwritten", "over\\rwritten"},
        {"tab\there", "tab\\there"},
        {QString(QChar(0)) + "nul", "\\x00nul"},
        {"back\bspace\x7f", "back\\x08space\\x7f"},
        {QString(QChar(0x9b)) + "31m", "\\u009b31m"},              // the 8-bit CSI
        {QString(QChar(0x85)), "\\u0085"},                         // NEL
        {QString(QChar(0xa0)) + "x", QString(QChar(0xa0)) + "x"},  // no-break space stays
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quorvane::Console::escapeControls(c.text), c.shown) << c.text.toStdString();
    }
}

TEST(ConsoleEscape, ASettingsValueReachesTheTerminalEscaped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("pttMethod", QStringLiteral("\x1b]0;owned\x07\x1b[2Jrts"));
    const QByteArray out = captureStandardOutput(
        dir.filePath("stdout.txt"), [&] { EXPECT_EQ(quorvane::PttCheck::run(settings), 1); });
    EXPECT_TRUE(out.startsWith("ERROR: ")) << out.constData();
    EXPECT_TRUE(out.contains("\\x1b]0;owned\\x07\\x1b[2Jrts")) << out.constData();
    // The escaped text was found above; these two checks make sure the raw bytes are not printed
    // beside it.
    EXPECT_FALSE(out.contains('\x1b'));
    EXPECT_FALSE(out.contains('\x07'));
    // A single newline means the value could not start a line of its own.
    EXPECT_EQ(out.count('\n'), 1);
}
