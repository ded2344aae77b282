/*
 * Turns each way that transmitter control can fail into a PttError holding a kind for code to
 * test, a short detail and a full sentence for the user. The static functions are the vocabulary
 * the keyers throw from, and each fixes its own kind and wording. Most pass the raw cause as the
 * detail and also work it into the sentence.
 */
#include "radio/ptt_error.h"

#include <QHash>

#include "radio/ptt_settings.h"

namespace quorvane {

// UserError takes the sentence first and the detail second, the reverse of the order here.
PttError::PttError(Kind kind, const QString& detail, const QString& description)
    : UserError(description, detail), kind_(kind) {}

// A key outside the table gets the general word for the transmitter, so the message still reads as
// a sentence.
QString PttError::fieldName(const QString& key) {
    // The names the radio sheet gives these fields; the store's keys are not for people.
    static const QHash<QString, QString> names = {
        {QLatin1String(PttSettings::methodKey), QStringLiteral("Передача")},
        {QLatin1String(PttSettings::rigModelKey), QStringLiteral("Модель радиостанции")},
        {QLatin1String(PttSettings::portKey), QStringLiteral("Порт")},
        {QLatin1String(PttSettings::addressKey), QStringLiteral("Адрес rigctld")},
        {QLatin1String(PttSettings::leadInKey), QStringLiteral("Упреждение")},
        {QLatin1String(PttSettings::tailKey), QStringLiteral("Удержание")},
        {QLatin1String(PttSettings::txLimitKey), QStringLiteral("Предел передачи")},
    };
    return names.value(key, QStringLiteral("Передатчик"));
}

// A blank value is left out of the sentence, which would otherwise show empty quotes, but the
// detail keeps it as given. The texts go to a single arg() call, which fills the places in one
// pass, so a value that itself contains "%1" is shown literally.
PttError PttError::setting(const QString& key, const QString& value, const QString& why) {
    const QString field = fieldName(key);
    return PttError(
        Kind::setting, value,
        value.trimmed().isEmpty()
            ? QStringLiteral("Настройка передатчика «%1»: %2").arg(field, why)
            : QStringLiteral("Настройка передатчика «%1» = «%2»: %3").arg(field, value, why));
}

PttError PttError::unknownModel(int model) {
    return PttError(Kind::unknownModel, QString::number(model),
                    QStringLiteral("Модель радиостанции № %1 неизвестна Hamlib: выберите её "
                                   "из списка в окне «Радиостанция…»")
                        .arg(model));
}

PttError PttError::portMissing(const QString& path) {
    return PttError(Kind::portMissing, path,
                    QStringLiteral("Порт управления передатчиком %1 не найден (радиостанция или "
                                   "кабель не подключены?)")
                        .arg(path));
}

// The detail is the reason alone; the path appears only in the sentence.
PttError PttError::portFailed(const QString& path, const QString& reason) {
    return PttError(
        Kind::portFailed, reason,
        QStringLiteral("Не удалось управлять передатчиком через %1: %2").arg(path, reason));
}

PttError PttError::connection(const QString& address, const QString& reason) {
    return PttError(Kind::connection, reason,
                    QStringLiteral("Нет связи с rigctld по адресу %1: %2").arg(address, reason));
}

PttError PttError::refused(const QString& reason) {
    return PttError(Kind::refused, reason,
                    QStringLiteral("Радиостанция не включила передачу: %1").arg(reason));
}

PttError PttError::unkeyFailed(const QString& reason) {
    return PttError(
        Kind::unkeyFailed, reason,
        QStringLiteral("Не удалось выключить передачу, проверьте радиостанцию: %1").arg(reason));
}

// There is no cause to pass on, so the detail is empty.
PttError PttError::interrupted() {
    return PttError(Kind::interrupted, {}, QStringLiteral("Передача прервана"));
}

PttError PttError::timeLimit(double seconds) {
    // Four significant digits without trailing zeros: 120.0 gives "120" and 2.5 gives "2.5", while
    // 10000 would turn into "1e+04".
    const QString limit = QString::number(seconds, 'g', 4);
    return PttError(Kind::timeLimit, limit,
                    QStringLiteral("Передача остановлена: превышен предел %1 с").arg(limit));
}

}  // namespace quorvane
