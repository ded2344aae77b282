/*
 * Keys the configured transmitter for a given time and releases it, printing each step. Settings
 * are read first; methods with nothing to key finish early with status 0, and the others go
 * through key, hold and cut on one Transmitter.
 */
#include "cli/ptt_check.h"

#include "cli/console.h"
#include "radio/ptt_error.h"
#include "radio/ptt_settings.h"
#include "radio/termination_signals.h"
#include "radio/transmitter.h"

#include <QSettings>

#include <optional>
#include <thread>

namespace quorvane::PttCheck {

namespace {

void printError(const PttError& e) {
    Console::printLine(QStringLiteral("ERROR: ") + e.description());
}

}  // namespace

int run(const QSettings& settings, std::chrono::milliseconds hold) {
    PttSettings ptt;
    try {
        ptt = PttSettings::read(settings);
    } catch (const PttError& e) {
        printError(e);
        return 1;
    }
    if (ptt.method == PttSettings::Method::vox) {
        Console::printLine(
            QStringLiteral("PTT: pttMethod is vox, the radio keys itself on the "
                           "audio; nothing to key"));
        return 0;
    }
    if (ptt.method == PttSettings::Method::manual) {
        Console::printLine(
            QStringLiteral("PTT: pttMethod is manual, the radio's key is held by hand; "
                           "nothing to key"));
        return 0;
    }
    // Changes this local copy only; the stored settings keep their values.
    ptt.leadIn = 0.0;
    ptt.tail = 0.0;
    TerminationSignals terminations;
    Transmitter transmitter(ptt);
    // Locals are destroyed in reverse order, so the registration goes before the transmitter and
    // the signal handling it refers to.
    const TerminationSignals::Registration release = terminations.add(transmitter);
    try {
        // Waiting rethrows an error held by the future, so "PTT on" is printed only after keying
        // has succeeded.
        transmitter.key().waitForFinished();
    } catch (const PttError& e) {
        printError(e);
        return 1;
    }
    Console::printLine(QStringLiteral("PTT on"));
    std::this_thread::sleep_for(hold);
    try {
        transmitter.cut().waitForFinished();
    } catch (const PttError& e) {
        printError(e);
        return 1;
    }
    Console::printLine(QStringLiteral("PTT off"));
    return 0;
}

}  // namespace quorvane::PttCheck
