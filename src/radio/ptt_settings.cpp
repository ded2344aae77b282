/*
 * Turns the stored radio settings into a checked PttSettings value and back. read() collects the
 * known keys from QSettings into a map and fromMap() parses that map, first each value on its own,
 * then the combination the chosen method needs; the first bad value ends it with a PttError, so a
 * caller gets a complete value or none. toMap() and write() go the other way with the same keys
 * and method names. releaseCommand() and splitAddress() work on the finished values.
 */
#include "radio/ptt_settings.h"

#include "radio/ptt_error.h"

#include <QSettings>

#include <array>
#include <cmath>
#include <utility>

namespace quorvane {

namespace {

using Method = PttSettings::Method;

// Used in both directions: fromMap() looks a name up, methodName() a method. A method without a
// row here would be stored as an empty string, which fromMap() takes as absent and so reads back
// as vox.
constexpr std::array<std::pair<Method, const char*>, 7> kMethods = {{
    {Method::vox, "vox"},
    {Method::manual, "manual"},
    {Method::cat, "cat"},
    {Method::rts, "rts"},
    {Method::dtr, "dtr"},
    {Method::cm108, "cm108"},
    {Method::rigctld, "rigctld"},
}};

// read() asks the store for these keys only, so a new setting must be listed here too, or its
// stored value is ignored and the default applies.
const QStringList& allKeys() {
    static const QStringList keys = {
        PttSettings::methodKey,  PttSettings::rigModelKey, PttSettings::portKey,
        PttSettings::addressKey, PttSettings::leadInKey,   PttSettings::tailKey,
        PttSettings::txLimitKey,
    };
    return keys;
}

// A missing key, an empty value and one of blanks all come out as an empty string, which the
// callers treat as "not set".
QString text(const QVariantMap& values, const char* key) {
    return values.value(QString::fromLatin1(key)).toString().trimmed();
}

// A number of seconds in [low, high]; absent or empty keeps `fallback`.
double seconds(const QVariantMap& values, const char* key, double fallback, double low,
               double high) {
    const QString raw = text(values, key);
    if (raw.isEmpty()) return fallback;
    bool ok = false;
    const double value = raw.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        throw PttError::setting(key, raw, QStringLiteral("ожидается число секунд"));
    }
    // Both bounds are allowed: with 0 to 5, "5" passes and "5.1" throws.
    if (value < low || value > high) {
        throw PttError::setting(key, raw,
                                QStringLiteral("допустимо от %1 до %2 с").arg(low).arg(high));
    }
    return value;
}

}  // namespace

QString PttSettings::methodName(Method method) {
    for (const auto& [m, name] : kMethods) {
        if (m == method) return QString::fromLatin1(name);
    }
    return {};
}

// Builds from the stored fields without checking them, so it relies on values that came through
// fromMap(). For example, cat with model 120 on /dev/ttyUSB0 gives "rigctl -m 120 -r /dev/ttyUSB0
// T 0".
QString PttSettings::releaseCommand() const {
    switch (method) {
        case Method::vox:
        case Method::manual:
            return {};
        case Method::rigctld:  // model 2 is Hamlib's client of a rigctld
            return QStringLiteral("rigctl -m 2 -r %1 T 0").arg(address);
        case Method::cat:
            return QStringLiteral("rigctl -m %1 -r %2 T 0").arg(rigModel).arg(port);
        case Method::rts:
        case Method::dtr:
        case Method::cm108:  // the dummy radio with the line (or pin) as its PTT
            // For dtr on /dev/ttyUSB0 this gives "rigctl -m 1 -p /dev/ttyUSB0 -P DTR T 0". Both
            // texts go into one arg() call, so a "%2" inside the path is not taken for a
            // placeholder.
            return QStringLiteral("rigctl -m 1 -p %1 -P %2 T 0")
                .arg(port, method == Method::rts   ? QStringLiteral("RTS")
                           : method == Method::dtr ? QStringLiteral("DTR")
                                                   : QStringLiteral("CM108"));
    }
    return {};
}

// Writes *host and *port only on success. "radio:4532" gives "radio" and 4532, "[::1]:4532" gives
// "::1" without the brackets, and "::1:4532" is refused.
bool PttSettings::splitAddress(const QString& address, QString* host, std::uint16_t* port) {
    const qsizetype colon = address.lastIndexOf(u':');
    // Refuses a text without a colon (-1), one with no host such as ":4532" (0), and one with
    // nothing after the colon.
    if (colon <= 0 || colon == address.size() - 1) return false;
    QString h = address.left(colon);
    if (h.startsWith(u'[')) {
        if (!h.endsWith(u']') || h.size() < 3) return false;
        h = h.mid(1, h.size() - 2);
    } else if (h.contains(u':')) {
        return false;  // a bare IPv6 address is ambiguous: it needs brackets
    }
    bool ok = false;
    // Parsed wider than 16 bits and checked before the cast: 70000 would otherwise wrap round to
    // port 4464.
    const uint p = address.mid(colon + 1).toUInt(&ok);
    if (!ok || p == 0 || p > 65535) return false;
    if (h.contains(u' ')) return false;
    *host = h;
    *port = std::uint16_t(p);
    return true;
}

PttSettings PttSettings::fromMap(const QVariantMap& values) {
    PttSettings s;
    const QString method = text(values, methodKey);
    if (!method.isEmpty()) {
        bool known = false;
        // Case does not matter on reading, so "CAT" is cat; methodName() then writes it back in
        // lower case.
        for (const auto& [m, name] : kMethods) {
            if (method.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                s.method = m;
                known = true;
            }
        }
        if (!known) {
            throw PttError::setting(methodKey, method,
                                    QStringLiteral("неизвестный способ; возможны vox, manual, cat, "
                                                   "rts, dtr, cm108, rigctld"));
        }
    }

    const QString model = text(values, rigModelKey);
    if (!model.isEmpty()) {
        bool ok = false;
        s.rigModel = model.toInt(&ok);
        // 0 is refused as input because the field uses it for "no model chosen", which the cat
        // check below and toMap() rely on.
        if (!ok || s.rigModel < 1) {
            throw PttError::setting(rigModelKey, model,
                                    QStringLiteral("ожидается номер модели Hamlib"));
        }
    }
    s.port = text(values, portKey);
    s.address = text(values, addressKey);

    // The field's own initial value goes in as the fallback, so the defaults are kept in the
    // header alone.
    s.leadIn = seconds(values, leadInKey, s.leadIn, 0.0, 5.0);
    s.tail = seconds(values, tailKey, s.tail, 0.0, 5.0);
    s.txLimit = seconds(values, txLimitKey, s.txLimit, 1.0, 3600.0);
    // Checked after both numbers are known. The default lead-in of 0.3 s is below the smallest
    // limit of 1 s, so only a stored lead-in can fail here. Equal values are refused too: the
    // limit counts from the key command, so with 2 s for both it would be reached before the
    // lead-in ends.
    if (s.leadIn >= s.txLimit) {
        throw PttError::setting(leadInKey, text(values, leadInKey),
                                QStringLiteral("упреждение не может быть длиннее предела "
                                               "передачи (%1 с)")
                                    .arg(s.txLimit));
    }

    // Only what the chosen method needs is checked; a port or address left over from another
    // method is kept and does no harm.
    switch (s.method) {
        case Method::vox:
        case Method::manual:
            break;
        case Method::cat:
            if (s.rigModel == 0) {
                throw PttError::setting(rigModelKey, model,
                                        QStringLiteral("для управления по CAT выберите модель "
                                                       "радиостанции из списка Hamlib"));
            }
            break;
        case Method::rts:
        case Method::dtr:
        case Method::cm108:
            if (s.port.isEmpty()) {
                throw PttError::setting(portKey, s.port,
                                        s.method == Method::cm108
                                            ? QStringLiteral("укажите устройство /dev/hidraw… "
                                                             "звуковой карты")
                                            : QStringLiteral("укажите последовательный порт "
                                                             "(например /dev/ttyUSB0)"));
            }
            break;
        case Method::rigctld: {
            // Filled in before the check, so the result carries the address really used, and
            // toMap() stores it in full.
            if (s.address.isEmpty()) s.address = QString::fromLatin1(defaultAddress);
            QString host;
            std::uint16_t port = 0;
            // The parts are dropped here, as the call only validates; RigctldKeyer splits the
            // address again when it connects.
            if (!splitAddress(s.address, &host, &port)) {
                throw PttError::setting(addressKey, s.address,
                                        QStringLiteral("ожидается адрес вида хост:порт "
                                                       "(например 127.0.0.1:4532)"));
            }
            break;
        }
    }
    return s;
}

PttSettings PttSettings::read(const QSettings& settings) {
    QVariantMap values;
    for (const QString& key : allKeys()) {
        if (settings.contains(key)) values.insert(key, settings.value(key));
    }
    return fromMap(values);
}

QVariantMap PttSettings::toMap() const {
    QVariantMap values;
    values.insert(methodKey, methodName(method));
    // Left out when no model is chosen, since fromMap() would throw on a stored 0.
    if (rigModel > 0) values.insert(rigModelKey, rigModel);
    values.insert(portKey, port);
    values.insert(addressKey, address);
    values.insert(leadInKey, leadIn);
    values.insert(tailKey, tail);
    values.insert(txLimitKey, txLimit);
    return values;
}

void PttSettings::write(QSettings& settings) const {
    const QVariantMap values = toMap();
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

}  // namespace quorvane
