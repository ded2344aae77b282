#pragma once

#include <QMetaType>

namespace quorvane {

// How a reply's transmission ended. The status text says it to the skipper; this says it to
// the program.
enum class TransmissionOutcome {
    sent,       // went on air to its end, or until the skipper stopped it while on air
    cancelled,  // stopped before anything went out (while waiting, counting down or keying)
    failed,     // rendering, keying, playing or releasing failed, or the time limit cut it
};

// How the skipper's recording ended.
enum class RecordingOutcome {
    translated,     // recognised and translated into the outgoing text
    tooShort,       // too short to recognise
    notRecognised,  // no speech was recognised
    failed,         // recognition or translation failed
};

}  // namespace quorvane

Q_DECLARE_METATYPE(quorvane::TransmissionOutcome)
Q_DECLARE_METATYPE(quorvane::RecordingOutcome)
