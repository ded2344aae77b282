#pragma once

#include <QString>

namespace quorvane {

// Which synthesizer renders a voice.
enum class SpeechEngine { espeak, festival };

// One installed synthesizer voice. `quality`: 1 for espeak's own voices, 2 for MBROLA ones
// and for Festival's Italian diphone voice, 3 for Festival's English HTS voice: ranked by how
// well a recogniser listening through the radio channel understood them.
struct SpeechVoice {
    QString name;        // what the synthesizer selects it by
    QString language;    // e.g. "en-gb", "ru"
    QString identifier;  // the voice file or folder, e.g. "gmw/en"
    int quality = 1;
    SpeechEngine engine = SpeechEngine::espeak;
    bool operator==(const SpeechVoice&) const = default;
};

}  // namespace quorvane
