#include "cli/entry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <thread>

#include "cli/console.h"
#include "cli/import_model.h"
#include "cli/mode.h"
#include "cli/ptt_check.h"
#include "cli/say.h"
#include "cli/self_test.h"
#include "cli/snapshot.h"
#include "core/app_options.h"
#include "radio/termination_signals.h"
#include "ui/quorvane_app.h"

namespace quorvane {

namespace {

QStringList arguments(int argc, char** argv) {
    // The program name stays at index 0, which selectMode() counts on.
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// A platform named in QT_QPA_PLATFORM counts as a display, so snapshot mode does not overwrite the
// user's choice.
bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int runSelfTestMode(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Mode mode = selectMode(arguments(argc, argv));
    // The self-test body waits for each step in turn on its own thread; the main thread keeps
    // the event loop going for the work that is sent to it (translation).
    std::thread worker([&app, args = mode.selfTestArgs] {
        const int status = SelfTest::run(args);
        QMetaObject::invokeMethod(
            &app, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    });
    const int status = app.exec();
    worker.join();
    return status;
}

int runSnapshotMode(int argc, char** argv) {
    // Without a display the window is drawn offscreen.
    if (!haveDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before it.
    QApplication app(argc, argv);
    QuorvaneApp::prepareApplication();
    return Snapshot::render(selectMode(arguments(argc, argv)).snapshotPath);
}

int runWindowMode(int argc, char** argv) {
    if (!haveDisplay()) {
        Console::printError(
            QStringLiteral("quorvane: no display found (DISPLAY / WAYLAND_DISPLAY is not set); "
                           "the window cannot open. See --help for the command-line modes."));
        return 1;
    }
    // Before the state makes its first transmitter: a SIGTERM, SIGINT or SIGHUP then releases
    // the radio before the process ends.
    TerminationSignals terminations;
    AppOptions options;
    options.terminations = &terminations;
    return QuorvaneApp::run(argc, argv, options);
}

int runPttCheckMode(int argc, char** argv) {
    // The core application needs no display, so this check also runs from a plain terminal.
    QCoreApplication app(argc, argv);
    const QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane"));
    return PttCheck::run(settings);
}

int runSayMode(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Mode mode = selectMode(arguments(argc, argv));
    return Say::run(mode.sayText, mode.sayLang);
}

int runImportModelMode(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Mode mode = selectMode(arguments(argc, argv));
    return ImportModel::run(mode.importFolder, mode.importType);
}

int runInfoMode(int argc, char** argv) {
    // Only text is printed here, so no application object is created.
    const Mode mode = selectMode(arguments(argc, argv));
    if (mode.kind == Mode::Kind::version) {
        Console::printLine(QStringLiteral("quorvane " QUORVANE_VERSION));
    } else {
        std::fputs(usageText().toUtf8().constData(), stdout);
    }
    return 0;
}

}  // namespace quorvane
