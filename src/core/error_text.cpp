/*
 * Rethrows a captured exception so that its type selects the Russian wording.
 */
#include "core/error_text.h"

#include "base/user_error.h"
#include "engine/mt/translator_model.h"
#include "engine/whisper/whisper.h"

namespace quorvane {

QString errorText(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so it is answered first.
    if (!error) return QStringLiteral("Неизвестная ошибка");
    try {
        // Handlers are tried from top to bottom, so the general std::exception one must stay below
        // those for specific types.
        std::rethrow_exception(error);
    } catch (const UserError& e) {
        return e.description();
    } catch (const whisper::Error& e) {
        return QStringLiteral("Ошибка модели распознавания: ") + QString::fromUtf8(e.what());
    } catch (const mt::Error& e) {
        return QStringLiteral("Ошибка модели перевода: ") + QString::fromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Не хватает памяти");
    } catch (const std::exception& e) {
        return QStringLiteral("Внутренняя ошибка: ") + QString::fromUtf8(e.what());
    } catch (...) {
        // Reached by thrown values not derived from std::exception, which offer no what().
        return QStringLiteral("Неизвестная ошибка");
    }
}

}  // namespace quorvane
