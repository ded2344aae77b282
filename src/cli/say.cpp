/*
 * Sends one text through an AppState built only for transmitting and turns its signals into
 * console lines and an exit status. The language and the transmitter's own problem are checked
 * before speech begins. The event loop then runs until transmissionEnded ends it with the outcome.
 */
#include "cli/say.h"

#include <QCoreApplication>
#include <QObject>

#include "cli/console.h"
#include "core/app_state.h"
#include "core/outcomes.h"
#include "language/langs.h"
#include "radio/termination_signals.h"

namespace quorvane::Say {

int run(const QString& text, const QString& lang) {
    const QString code = lang.isEmpty() ? QStringLiteral("en") : lang;
    // The lookup yields a language even for an unknown code, so a result with a different code
    // means the argument was not recognised.
    if (Langs::find(code).code != code) {
        Console::printLine(QStringLiteral("ERROR: неизвестный язык «%1»").arg(code));
        return 1;
    }
    // Declared before the state, which gets only a pointer to it, so that it is destroyed after
    // the state.
    TerminationSignals terminations;
    AppState::Options options;
    options.terminations = &terminations;
    options.startUpWork = false;  // no model, no pack table: this only transmits
    AppState app(options);
    if (!app.working().pttProblem.isEmpty()) {
        Console::printLine(QStringLiteral("ERROR: ") + app.working().pttProblem);
        return 1;
    }
    QObject::connect(&app, &AppState::statusChanged,
                     [](const QString& status) { Console::printLine(status); });
    // Starts as a failure: if the event loop ends without transmissionEnded, the exit status is
    // still 1.
    int status = 1;
    QObject::connect(&app, &AppState::transmissionEnded, [&app, &status] {
        const bool sent = app.working().lastTransmission == TransmissionOutcome::sent;
        if (!sent) Console::printLine(QStringLiteral("ERROR: ") + app.working().status);
        status = sent ? 0 : 1;
        QCoreApplication::exit(status);
    });
    app.setOutgoingLang(code);
    app.setOutgoingText(text);
    app.speakOutgoing();
    if (!app.working().isSpeaking) {
        // Refused before it began: the status says why.
        Console::printLine(QStringLiteral("ERROR: ") + app.working().status);
        return 1;
    }
    QCoreApplication::exec();
    return status;
}

}  // namespace quorvane::Say
