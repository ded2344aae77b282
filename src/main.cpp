/*
 * Reads the mode from the command line and passes the untouched argc and argv to the function that
 * runs it, whose result becomes the exit code.
 */
#include <QStringList>

#include "cli/entry.h"
#include "cli/mode.h"

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    using Kind = quorvane::Mode::Kind;
    // There is no default case, so compilers can warn when a new kind is not handled; such a kind
    // would open the window.
    switch (quorvane::selectMode(args).kind) {
        case Kind::snapshot:
            return quorvane::runSnapshotMode(argc, argv);
        case Kind::selfTest:
            return quorvane::runSelfTestMode(argc, argv);
        case Kind::help:
        case Kind::version:
            return quorvane::runInfoMode(argc, argv);
        case Kind::pttCheck:
            return quorvane::runPttCheckMode(argc, argv);
        case Kind::say:
            return quorvane::runSayMode(argc, argv);
        case Kind::importModel:
            return quorvane::runImportModelMode(argc, argv);
        case Kind::window:
            break;
    }
    return quorvane::runWindowMode(argc, argv);
}
