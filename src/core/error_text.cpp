/*
 * Turns a captured exception into status line text by rethrowing it and letting the first matching
 * handler choose the wording. Handlers are tried from top to bottom, so a new error type needs its
 * own handler above the std::exception one to avoid the internal error prefix.
 */
#include "core/error_text.h"

#include "audio/audio_error.h"
#include "audio/speaker_error.h"
#include "core/model_download.h"
#include "engine/mt/translator_model.h"
#include "engine/whisper/whisper.h"
#include "hub/download_error.h"
#include "language/transcriber.h"
#include "language/translator_error.h"
#include "logbook/logbook_error.h"
#include "packs/pack_error.h"
#include "radio/ptt_error.h"

namespace quorvane {

QString errorText(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so it is answered before the try block.
    if (!error) return QStringLiteral("Неизвестная ошибка");
    try {
        std::rethrow_exception(error);
    } catch (const AudioError& e) {
        return e.description();
    } catch (const SpeakerError& e) {
        return e.description();
    } catch (const TranslatorError& e) {
        return e.description();
    } catch (const PttError& e) {
        return e.description();
    } catch (const LogbookError& e) {
        return e.description();
    } catch (const PackError& e) {
        return e.message();
    } catch (const DownloadError& e) {
        return e.message();
    } catch (const ModelDownloadError& e) {
        return e.message();
    } catch (const TranscriberError& e) {
        return QString::fromUtf8(e.what());
    } catch (const whisper::Error& e) {
        return QStringLiteral("Ошибка модели распознавания: ") + QString::fromUtf8(e.what());
    } catch (const mt::Error& e) {
        return QStringLiteral("Ошибка модели перевода: ") + QString::fromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception and must stay above that handler to be
        // reached.
        return QStringLiteral("Не хватает памяти");
    } catch (const std::exception& e) {
        return QStringLiteral("Внутренняя ошибка: ") + QString::fromUtf8(e.what());
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception.
        return QStringLiteral("Неизвестная ошибка");
    }
}

}  // namespace quorvane
