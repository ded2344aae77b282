#pragma once

#include <QString>

namespace quorvane {

// One installed synthesizer voice. `quality`: 1 for espeak's own voices, 2 for MBROLA ones.
struct SpeechVoice {
    QString name;        // what the synthesizer selects it by
    QString language;    // e.g. "en-gb", "ru"
    QString identifier;  // the voice file, e.g. "gmw/en"
    int quality = 1;
    bool operator==(const SpeechVoice&) const = default;
};

}  // namespace quorvane
