#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "audio/audio_device.h"
#include "core/model_state.h"
#include "core/outcomes.h"
#include "core/pack_row.h"
#include "language/request_templates.h"
#include "logbook/logbook_entry.h"

namespace quorvane {

// What the program is doing now, as the window shows it: the published state apart from the
// settings and the two entry lists. AppState owns it and is the only one to write it; the
// pipelines read it through a const reference and report their changes through signals.
struct WorkingState {
    QList<AudioDevice> devices;
    double level = 0;  // the radio meter, 0 to 1
    bool isListening = false;
    bool isRecordingMine = false;
    bool isBusyMine = false;  // recognising and translating the skipper's recording
    bool isSpeaking = false;  // a reply is on its way out
    int pending = 0;          // utterances heard and not yet shown
    QString status;
    ModelState modelState;
    QStringList discoveredModels;  // absolute paths
    std::optional<double> downloadProgress;
    QList<PackRow> packStatus;
    // The pair whose packs are being downloaded and installed; absent when none is.
    std::optional<LangPair> prepConfig;
    // Progress of that preparation, 0 to 1, over all of its downloads; absent when none runs.
    std::optional<double> packProgress;

    // The reply box.
    QString outgoingText;
    QString outgoingLang = QStringLiteral("en");
    QString spokenOriginal;
    QString backTranslation;
    MaydayDetails mayday;  // the Mayday form: position, what happened, persons on board
    // How the last recording and the last transmission ended; absent before the first.
    std::optional<RecordingOutcome> lastRecording;
    std::optional<TransmissionOutcome> lastTransmission;

    // At the radio.
    QString pttProblem;  // why the keying settings cannot be used now; empty when they can
    bool isWaitingForChannel = false;
    bool isOnAir = false;                // the program holds the transmitter keyed (not with VOX)
    QString countdown;                   // the push-to-talk countdown, worded by keying; or empty
    QString transmitterCheck;            // how the last "Проверить" went
    QString logbookProblem;              // why the logbook cannot be written now; empty while it is
    QList<LogbookEntry> logbookResults;  // the last logbook search, the newest first
    QString logbookStatus;               // the last word of the logbook (an export, a failure)
};

}  // namespace quorvane
