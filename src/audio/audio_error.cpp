/*
 * Builds the sound errors through named factories, the only callers of the private constructor, so
 * that a kind, its code and its Russian message stay matched. The message goes to UserError, while
 * kind and code stay here for callers that branch on them.
 */
#include "audio/audio_error.h"

#include <pulse/error.h>

namespace quorvane {

AudioError::AudioError(Kind kind, std::int32_t code, const QString& description,
                       const QString& detail)
    : UserError(description, detail), kind_(kind), code_(code) {}

AudioError AudioError::deviceSelection(std::int32_t code) {
    // Code 5 gives a message ending in "(код 5)" and the detail "5".
    return AudioError(Kind::deviceSelection, code,
                      QStringLiteral("Не удалось выбрать аудиоустройство (код %1)").arg(code),
                      QString::number(code));
}

AudioError AudioError::badFormat() {
    // No server code exists for this case, so code() is 0 and the detail is empty; kind() tells it
    // apart.
    return AudioError(Kind::badFormat, 0,
                      QStringLiteral("Устройство не отдаёт звук (нулевая частота дискретизации)"),
                      {});
}

AudioError AudioError::noAccess() {
    return AudioError(Kind::noAccess, 0,
                      QStringLiteral("Нет доступа к микрофону: настройки звука → права приложения"),
                      {});
}

AudioError AudioError::noServer() {
    return AudioError(
        Kind::noServer, 0,
        QStringLiteral("Нет связи со звуковым сервером (PulseAudio или PipeWire не запущен)"), {});
}

AudioError AudioError::server(std::int32_t code) {
    // The library's text serves twice, inside the message and alone as the detail.
    const QString reason = QString::fromUtf8(pa_strerror(code));
    return AudioError(Kind::server, code,
                      QStringLiteral("Ошибка звукового сервера: %1").arg(reason), reason);
}

}  // namespace quorvane
