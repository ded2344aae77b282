#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvane::SelfTest {

inline constexpr char usageLine[] = "usage: --selftest <modelFolder> <audio> [lang]";

// Runs the self-test with the arguments that follow the first "--selftest". Runs on a
// background thread while the main thread keeps its event loop going; prints every result and
// failure on standard output. Returns the process exit status: 0 done, 1 after an "ERROR: "
// line, 2 after the usage line.
int run(const QStringList& args);

// Reads a whole audio file (a relative path is taken from the current directory) as 16 kHz
// mono float samples. Throws AudioFileError with a readable message.
std::vector<float> load(const QString& path);

}  // namespace quorvane::SelfTest
