/*
 * Builds the errors that end a failed utterance, each pairing a kind that callers can branch on
 * with a Russian sentence for the user.
 */
#include "audio/speaker_error.h"

namespace quorvane {

// Zero stands for having no library code to quote: detail() is then empty, while a code of 5 gives
// the detail "5".
SpeakerError::SpeakerError(Kind kind, std::int32_t code, const QString& description)
    : UserError(description, code != 0 ? QString::number(code) : QString()),
      kind_(kind),
      code_(code) {}

SpeakerError SpeakerError::device(std::int32_t code) {
    return SpeakerError(Kind::device, code,
                        QStringLiteral("Не удалось выбрать устройство вывода (код %1)").arg(code));
}

SpeakerError SpeakerError::noAudio() {
    return SpeakerError(Kind::noAudio, 0,
                        QStringLiteral("Синтезатор речи не выдал звук (проверьте, что голос для "
                                       "языка установлен: пакет espeak-ng-data)"));
}

SpeakerError SpeakerError::deviceLost() {
    return SpeakerError(Kind::deviceLost, 0,
                        QStringLiteral("Устройство вывода отключилось во время передачи"));
}

}  // namespace quorvane
