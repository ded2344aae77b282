// Child processes that hold the transmitter keyed when a signal ends them: the helper (keyed
// until killed) and the program itself in --ptt-check mode.

#include "radio/hostile_rigctld_support.h"
#include "radio/termination_signals.h"
#include "support/rigctld_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <thread>

using quorvane::test::RigctldDaemon;
using namespace std::chrono_literals;

namespace {

struct Ending {
    QStringList lines;
    QString errors;  // standard error
    int status = -1;
    bool crashed = false;
};

// Collects what a child left behind once it has ended, waiting up to 15 s for that.
Ending finish(QProcess& process) {
    // waitForFinished() returns false for a process that has already ended, so it is called just
    // for one still running.
    if (process.state() != QProcess::NotRunning) {
        EXPECT_TRUE(process.waitForFinished(15000));
    }
    Ending ending;
    ending.lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ending.errors = QString::fromUtf8(process.readAllStandardError());
    ending.crashed = process.exitStatus() == QProcess::CrashExit;
    ending.status = process.exitCode();
    return ending;
}

// `quorvane --ptt-check` with a private configuration folder holding `conf`.
QProcess* startCheck(QProcess& process, const QTemporaryDir& home, const QByteArray& conf) {
    QDir(home.path()).mkpath("config/Quorvane");
    QFile file(home.filePath("config/Quorvane/Quorvane.conf"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // QSettings treats keys under [General] as having no group, so "pttMethod" here is read back
    // under that plain name.
    file.write("[General]\n" + conf);
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables point into the temporary folder, which keeps the user's own settings out of
    // the test. The rest of the environment is inherited.
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUORVANE_PROGRAM), {"--ptt-check"});
    EXPECT_TRUE(process.waitForStarted());
    return &process;
}

}  // namespace

TEST(Termination, ASignalMidTransmissionReleasesBeforeTheProcessEnds) {
    RigctldDaemon daemon;
    // One daemon serves all three signals, so each pass must leave the radio released before the
    // next child keys it.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        QProcess child;
        child.start(QStringLiteral(PTT_HOLD_HELPER), {daemon.address()});
        ASSERT_TRUE(child.waitForStarted());
        // The helper prints "keyed" after the key command has been answered. Waiting for that line
        // ensures the signal lands during a transmission and not during startup.
        ASSERT_TRUE(child.waitForReadyRead(10000));
        ASSERT_EQ(child.readLine().trimmed(), "keyed");
        ASSERT_EQ(daemon.ptt(), std::optional<bool>(true));
        ::kill(pid_t(child.processId()), signal);
        const Ending ending = finish(child);
        EXPECT_TRUE(ending.crashed) << "the process ends by its signal, as without the handler";
        // For a child ended by a signal the exit code holds the signal's number, for example 15
        // for SIGTERM.
        EXPECT_EQ(ending.status, signal);
        EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
    }
}

// The daemon takes the key command, then goes quiet: the release cannot be confirmed.
TEST(Termination, AnUnconfirmedReleaseWarnsAndEndsTheProcessWithAFailure) {
    using Answer = quorvane::test::HostileRigctld::Answer;
    // "T 1" is confirmed, so the helper reports that it is keyed; just the release is left without
    // an answer.
    quorvane::test::HostileRigctld daemon(
        [](const QByteArray& command) { return command == "T 0" ? Answer::silent : Answer::done; });
    QProcess child;
    child.start(QStringLiteral(PTT_HOLD_HELPER), {daemon.address()});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForReadyRead(10000));
    ASSERT_EQ(child.readLine().trimmed(), "keyed");
    ::kill(pid_t(child.processId()), SIGTERM);
    const Ending ending = finish(child);
    EXPECT_FALSE(ending.crashed) << "not ended by the signal, as if all were well";
    EXPECT_EQ(ending.status, quorvane::TerminationSignals::unreleasedStatus);
    // Standard error is compared as a whole, so any further output from the helper fails the test.
    // The suggested command must carry the address of this very daemon.
    EXPECT_EQ(ending.errors,
              QStringLiteral("WARNING: выключение передачи не подтверждено, радиостанция может "
                             "оставаться на передаче. Выключите её: rigctl -m 2 -r %1 T 0\n")
                  .arg(daemon.address()));
    // Shows that a release was really sent before the warning was given.
    EXPECT_TRUE(daemon.commands().contains("T 0"));
}

TEST(Termination, PttCheckKeysForHalfASecond) {
    RigctldDaemon daemon;
    QTemporaryDir home;
    QProcess process;
    startCheck(process, home,
               "pttMethod=rigctld\npttAddress=" + daemon.address().toUtf8() + "\npttLeadIn=2\n");
    bool sawKeyed = false;
    // The final state is "off", the same as before the start, so the keyed phase has to be caught
    // while the program runs. No event loop is running here: waitForFinished(20) is both the pause
    // between samples and the call that lets QProcess notice the end. A query without an answer
    // yields an empty optional, which is not equal to true and counts as not keyed.
    while (process.state() != QProcess::NotRunning) {
        sawKeyed = sawKeyed || daemon.ptt() == true;
        process.waitForFinished(20);
    }
    const Ending ending = finish(process);
    EXPECT_TRUE(sawKeyed);
    EXPECT_EQ(ending.lines, (QStringList{"PTT on", "PTT off"}));
    EXPECT_EQ(ending.status, 0);
    EXPECT_FALSE(ending.crashed);
    EXPECT_EQ(daemon.ptt(), std::optional<bool>(false));
}

TEST(Termination, PttCheckReportsWhatIsWrong) {
    struct Case {
        const char* name;
        QByteArray conf;
        int status;
        QString startsWith;
    };
    // Nothing listens on this port, so connecting to it fails.
    const QByteArray nobody = QByteArray::number(quorvane::test::unusedPort());
    using Answer = quorvane::test::HostileRigctld::Answer;
    // Lives outside the loop because the table holds its address. "T 0" is answered properly,
    // which is why the expected message ends by saying that transmission is off.
    quorvane::test::HostileRigctld dripping(
        [](const QByteArray& command) { return command == "T 1" ? Answer::drip : Answer::done; });
    const QByteArray drip = dripping.address().toUtf8();
    // Having nothing to key is no failure: the vox and manual rows expect status 0 and a plain
    // notice, the others status 1 and an "ERROR:" line. Only the start of the line is compared, so
    // details after it may vary.
    const Case cases[] = {
        {"no rigctld at the address", "pttMethod=rigctld\npttAddress=127.0.0.1:" + nobody + "\n", 1,
         "ERROR: Нет связи с rigctld по адресу 127.0.0.1:" + nobody},
        {"rigctld drips its answer to the key command",
         "pttMethod=rigctld\npttAddress=" + drip + "\n", 1,
         "ERROR: Нет связи с rigctld по адресу " + drip +
             ": нет ответа на «T 1» за 2 с; передача выключена"},
        {"unknown method", "pttMethod=carrier-pigeon\n", 1,
         "ERROR: Настройка передатчика «Передача» = «carrier-pigeon»"},
        {"serial port missing", "pttMethod=dtr\npttPort=/dev/ttyQuorvane7\n", 1,
         "ERROR: Порт управления передатчиком /dev/ttyQuorvane7 не найден"},
        {"vox has nothing to key", "pttMethod=vox\n", 0, "PTT: pttMethod is vox"},
        {"a key held by hand has nothing to key", "pttMethod=manual\n", 0,
         "PTT: pttMethod is manual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps one row's configuration from reaching the next.
        QTemporaryDir home;
        QProcess process;
        startCheck(process, home, c.conf);
        const Ending ending = finish(process);
        // Fatal, because the next check indexes the first line and would run past the end of an
        // empty list.
        ASSERT_EQ(ending.lines.size(), 1) << ending.lines.join('\n').toStdString();
        EXPECT_TRUE(ending.lines[0].startsWith(c.startsWith)) << ending.lines[0].toStdString();
        EXPECT_EQ(ending.status, c.status);
    }
}
