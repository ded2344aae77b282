/*
 * Maps an errno value to a Russian phrase and appends the system's text in brackets, so codes that
 * share a phrase or reach the default case can still be told apart.
 */
#include "packs/pack_error.h"

#include <cerrno>
#include <cstring>

namespace quorvane {

// Callers copy errno into a variable right after the failing call, because building the message
// first could overwrite it.
QString PackError::systemReason(int error) {
    QString what;
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            what = QStringLiteral("Недостаточно места на диске");
            break;
        case EROFS:
            what = QStringLiteral("Диск доступен только для чтения");
            break;
        case EACCES:
        case EPERM:
            what = QStringLiteral("Нет прав на запись в эту папку");
            break;
        case EIO:
            what = QStringLiteral("Ошибка чтения или записи на диске");
            break;
        case EFBIG:
            what = QStringLiteral("Файл слишком велик для этого диска");
            break;
        case EMFILE:
        case ENFILE:
            what = QStringLiteral("Открыто слишком много файлов");
            break;
        case ENAMETOOLONG:
            what = QStringLiteral("Слишком длинное имя файла");
            break;
        case ENOENT:
        case ENOTDIR:
            what = QStringLiteral("Папка или файл не найдены");
            break;
        default:
            what = QStringLiteral("Ошибка файловой системы");
    }
    // strerror() answers in the locale's encoding. ENOSPC and EDQUOT both read as a full disk
    // here, and only this suffix separates them.
    return what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) +
           QLatin1Char(')');
}

}  // namespace quorvane
