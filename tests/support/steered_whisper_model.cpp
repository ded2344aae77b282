/*
 * Provides a folder with a small Whisper model that says a given text, generating it on first use.
 * The text's bytes become token ids, the ids become a list of position and token pairs, and a
 * Python script builds the model from that list. The script writes to a temporary name, which is
 * renamed only on success.
 */
#include "support/steered_whisper_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <filesystem>

namespace quorvane::test {

// Counts ids over two passes, printable bytes and then the rest: '!' gets 0, 'A' gets 32, and the
// space, after 188 printable bytes, gets 220.
int gpt2ByteToken(unsigned char byte) {
    const auto printable = [](int b) { return (b > 0x20 && b < 0x7f) || (b > 0xa0 && b != 0xad); };
    int id = 0;
    for (const bool pass : {true, false}) {
        for (int b = 0; b < 256; ++b) {
            if (printable(b) != pass) continue;
            if (b == byte) return id;
            ++id;
        }
    }
    return -1;
}

QString steerArgument(const std::string& text) {
    constexpr int eot = 50257, english = 50259, firstTextPosition = 3;
    // "Hi" gives 0:50259,3:39,4:72,5:50257; an empty text leaves just the first and last pairs.
    QStringList steer{QStringLiteral("0:%1").arg(english)};
    for (std::size_t i = 0; i < text.size(); ++i) {
        steer << QStringLiteral("%1:%2")
                     .arg(firstTextPosition + int(i))
                     .arg(gpt2ByteToken(static_cast<unsigned char>(text[i])));
    }
    steer << QStringLiteral("%1:%2").arg(firstTextPosition + int(text.size())).arg(eot);
    return steer.join(u',');
}

QString steeredWhisperModel(const std::string& text) {
    const QString folder = QStringLiteral(QUORVANE_BINARY_DIR "/test-models/steered/%1")
                               .arg(QString::fromLatin1(QByteArray::fromStdString(text).toHex()));
    const QString file = folder + QStringLiteral("/ggml-tiny.bin");
    // An existing file is reused as it is, so a change to the generator or its arguments takes
    // effect only once the old folder is deleted.
    if (QFile::exists(file)) return folder;
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString part = file + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    const int status =
        QProcess::execute(QStringLiteral(QUORVANE_PYTHON),
                          {QStringLiteral(QUORVANE_SOURCE_DIR "/tools/whisper/make_model.py"),
                           "--out", part, "--state", "64", "--heads", "2", "--enc-layers", "2",
                           "--dec-layers", "2", "--steer", steerArgument(text)});
    EXPECT_EQ(status, 0) << "model generator failed";
    // A generator that failed or was killed leaves half a file: it must not become the cached
    // model that every later run would load.
    if (status != 0) {
        QFile::remove(part);
        return folder;
    }
    std::filesystem::rename(part.toStdString(), file.toStdString());  // atomic replace
    return folder;
}

}  // namespace quorvane::test
