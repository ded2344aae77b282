// Bad audio files given to the real program: each one is refused with one "ERROR: " line and
// exit status 1, at once and with little memory, before any model is read. The program runs as
// a child process watched with wait4(2), so a hang is killed and reported instead of hanging
// the test, and the child's peak memory is known.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "support/bad_audio_files.h"

extern char** environ;

namespace {

struct ChildRun {
    bool finished = false;  // false: killed after the time limit
    int status = -1;
    long peakKilobytes = 0;
    QStringList lines;  // standard output
};

// Runs `quorvane --selftest <args>` with standard input closed and standard output in a file.
ChildRun selfTest(const QStringList& args, const QString& scratch) {
    const QByteArray program = QUORVANE_BINARY_DIR "/bin/quorvane";
    const QByteArray output = QFile::encodeName(scratch + QStringLiteral("/stdout.txt"));
    std::vector<QByteArray> storage{program, "--selftest"};
    for (const QString& a : args) storage.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program.constData();
        return run;
    }
    // Generous for a loaded two-core machine; the refusals come in well under a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    rusage usage{};
    int status = 0;
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            run.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
    QFile out(QFile::decodeName(output));
    if (out.open(QIODevice::ReadOnly)) {
        run.lines = QString::fromUtf8(out.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    return run;
}

}  // namespace

TEST(SelfTestBadInput, EachIsOneErrorLineAtOnceWithBoundedMemory) {
    using namespace quorvane::testing;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("model")));  // never reached
    const QString fifo = dir.filePath(QStringLiteral("radio.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::vector<float> withNaN(16000, 0.25f);
    withNaN[8000] = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        const char* what;
        QString file;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO no one writes to", fifo, "это не обычный файл"},
        {"a 4 GB WAV (sparse)",
         writeSparseWav(dir.filePath(QStringLiteral("huge.wav")), 16000, 1, 0xFFFFFF00u),
         "файл слишком длинный: 37 ч 16 мин 58 с звука, можно не больше 4 ч"},
        {"a float WAV with a NaN",
         writeFloatWav(dir.filePath(QStringLiteral("nan.wav")), 16000, withNaN),
         "NaN или бесконечность"},
        {"a 5 h header over one second",
         writeFlacClaiming(dir.filePath(QStringLiteral("claims.flac")), 5ull * 3600 * 16000),
         "файл слишком длинный: 5 ч звука"},
    };
    for (const Case& c : cases) {
        const ChildRun run = selfTest(
            {dir.filePath(QStringLiteral("model")), c.file, QStringLiteral("en")}, dir.path());
        ASSERT_TRUE(run.finished) << c.what << ": still running after 30 s (killed)";
        EXPECT_EQ(run.status, 1) << c.what;
        ASSERT_EQ(run.lines.size(), 1) << c.what << ":\n" << run.lines.join('\n').toStdString();
        EXPECT_TRUE(
            run.lines[0].startsWith(QStringLiteral("ERROR: Не удалось прочитать аудиофайл «") +
                                    c.file + QStringLiteral("»: ")))
            << run.lines[0].toStdString();
        EXPECT_TRUE(run.lines[0].contains(QString::fromUtf8(c.reason)))
            << c.what << ": " << run.lines[0].toStdString();
        // The program itself (Qt and the engines' libraries) takes some tens of megabytes, more
        // under AddressSanitizer; reading one of these files into memory would take gigabytes.
        EXPECT_LT(run.peakKilobytes, 200 * 1024) << c.what;
    }
}
