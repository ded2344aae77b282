/*
 * Keeps the current value of each setting in one array indexed by the enum, with a static
 * descriptor table deciding how a value is defaulted, converted and keyed. Construction fills the
 * array with defaults, then lays over them whatever the store holds in readable form. An
 * assignment passes through store(), which converts, updates the array and, for a persisted
 * object, writes to QSettings; only then is changed() emitted. Reading is forgiving in one
 * direction only: an unreadable stored value leaves the default, while an assigned value is
 * converted without being refused.
 */
#include "core/settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "audio/segmenter.h"
#include "core/settings_keys.h"
#include "radio/ptt_settings.h"

namespace quorvane {

namespace Keys = SettingsKeys;

// The transmitter reads its settings itself (PttSettings::fromMap); the keys must be the same.
static_assert(std::string_view(Keys::pttMethod) == PttSettings::methodKey);
static_assert(std::string_view(Keys::pttRigModel) == PttSettings::rigModelKey);
static_assert(std::string_view(Keys::pttPort) == PttSettings::portKey);
static_assert(std::string_view(Keys::pttAddress) == PttSettings::addressKey);
static_assert(std::string_view(Keys::pttLeadIn) == PttSettings::leadInKey);
static_assert(std::string_view(Keys::pttTail) == PttSettings::tailKey);
static_assert(std::string_view(Keys::txLimit) == PttSettings::txLimitKey);

const std::array<SettingDescriptor, settingCount>& settingDescriptors() {
    using T = SettingType;
    using E = SettingEffect;
    // Row order matters: describe() uses the enumerator's number as the index, so
    // Setting::pttDelay, number 11, must be the twelfth row. The array's size rejects a surplus
    // row, but swapped or missing rows still compile, so a new setting needs its row at the same
    // position as in the enum.
    static const std::array<SettingDescriptor, settingCount> table = {{
        {Setting::radioInputUID, Keys::radioInputUID, T::text, QString()},
        {Setting::myMicUID, Keys::myMicUID, T::text, QString()},
        {Setting::outputUID, Keys::outputUID, T::text, QString()},
        {Setting::airLang, Keys::airLang, T::text, QStringLiteral("auto"), {}, E::packTable},
        {Setting::myTarget, Keys::myTarget, T::text, QStringLiteral("en"), {}, E::packTable},
        {Setting::requestLang, Keys::requestLang, T::text, QStringLiteral("en")},
        {Setting::scenario, Keys::scenario, T::text, scenarioRawValue(Scenario::enter)},
        {Setting::marina, Keys::marina, T::text, QString()},
        {Setting::boat, Keys::boat, T::text, QString()},
        {Setting::callsign, Keys::callsign, T::text, QString()},
        {Setting::sensitivity, Keys::sensitivity, T::number,
         double(Segmenter::defaultSensitivityDB), SettingRange{4, 20, 0.5, 1}, E::segmenter},
        {Setting::pttDelay, Keys::pttDelay, T::number, 3.0, SettingRange{0, 6, 1, 0}},
        {Setting::speechRate, Keys::speechRate, T::number, 0.45, SettingRange{0.3, 0.6, 0.01, 2}},
        // The default is the data folder's, known only at run time: see defaultValue().
        {Setting::modelsRoot, Keys::modelsRoot, T::text, QString()},
        {Setting::modelFolder, Keys::modelFolder, T::text, QString()},
        {Setting::pttMethod, Keys::pttMethod, T::text, QStringLiteral("vox"), {}, E::transmitter},
        {Setting::pttRigModel, Keys::pttRigModel, T::integer, 0, SettingRange{0, 999999, 1, 0},
         E::transmitter},
        {Setting::pttPort, Keys::pttPort, T::text, QString(), {}, E::transmitter},
        {Setting::pttAddress, Keys::pttAddress, T::text, QString(), {}, E::transmitter},
        {Setting::pttLeadIn, Keys::pttLeadIn, T::number, 0.3, SettingRange{0, 5, 0.05, 2},
         E::transmitter},
        {Setting::pttTail, Keys::pttTail, T::number, 0.2, SettingRange{0, 5, 0.05, 2},
         E::transmitter},
        {Setting::txLimit, Keys::txLimit, T::number, 60.0, SettingRange{1, 3600, 5, 0},
         E::transmitter},
        {Setting::channelWait, Keys::channelWait, T::number, 10.0, SettingRange{0, 120, 1, 0}},
        {Setting::alertRepeat, Keys::alertRepeat, T::number, 10.0, SettingRange{1, 300, 1, 0},
         E::alarms},
        {Setting::logbookRetention, Keys::logbookRetention, T::integer, 90,
         SettingRange{0, 3650, 1, 0}, E::logbook, true},
        {Setting::radioFrontEnd, Keys::radioFrontEnd, T::flag, false, {}, E::frontEnd},
        {Setting::voiceEngine, Keys::voiceEngine, T::text, QStringLiteral("auto")},
        {Setting::liveTranscript, Keys::liveTranscript, T::flag, true},
        {Setting::livePassInterval, Keys::livePassInterval, T::number, 1.0,
         SettingRange{0.25, 5, 0.25, 2}},
        {Setting::resumeListening, Keys::resumeListening, T::flag, true},
        {Setting::wasListening, Keys::wasListening, T::flag, false},
        {Setting::packCatalogURL, Keys::packCatalogURL, T::text, QString()},
    }};
    return table;
}

const SettingDescriptor& describe(Setting setting) {
    return settingDescriptors()[std::size_t(setting)];
}

namespace {

// What a stored value reads as; absent when it cannot be read as the setting's type. A stored
// number counts only when it is finite: a NaN threshold would never detect speech, and a NaN
// countdown has no length.
std::optional<QVariant> readStored(const SettingDescriptor& d, const QVariant& stored) {
    // A key that was never written comes back as an invalid QVariant, which makes the caller keep
    // the default.
    if (!stored.isValid()) return std::nullopt;
    bool ok = false;
    switch (d.type) {
        case SettingType::text: {
            const QString text = stored.toString();
            // Scenario is the one text with a fixed vocabulary, so an unknown raw value is refused
            // here and the default stays.
            if (d.id == Setting::scenario && !scenarioFromRawValue(text)) return std::nullopt;
            return text;
        }
        case SettingType::number: {
            const double number = stored.toDouble(&ok);
            // The finite check is separate because the conversion succeeds for text such as "nan"
            // or "inf" and sets ok to true.
            if (!ok || !std::isfinite(number)) return std::nullopt;
            return number;
        }
        case SettingType::integer: {
            const int number = stored.toInt(&ok);
            if (!ok) return std::nullopt;
            // With neverNegative, as for logbookRetention, a stored -5 reads as 0.
            return d.neverNegative ? std::max(0, number) : number;
        }
        case SettingType::flag: {
            // The words are compared by hand because QVariant::toBool() takes nearly any non-empty
            // string as true. Here " TRUE " reads as true, but "yes" is unreadable and leaves the
            // default.
            const QString text = stored.toString().trimmed().toLower();
            if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
            if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// An assigned value as the setting's type, which is also how it is saved.
QVariant asType(const SettingDescriptor& d, const QVariant& value) {
    // Nothing is refused here: text that is not a number becomes 0, so callers should pass a value
    // that already fits the setting's type.
    switch (d.type) {
        case SettingType::text:
            return value.toString();
        case SettingType::number:
            return value.toDouble();
        case SettingType::integer:
            // The same clamp as in readStored(), so the value in memory equals the one the next
            // start will read.
            return d.neverNegative ? std::max(0, value.toInt()) : value.toInt();
        case SettingType::flag:
            return value.toBool();
    }
    return value;
}

}  // namespace

Settings::Settings(bool persisted, QObject* parent) : QObject(parent), persisted_(persisted) {
    // Defaults go in first for every setting, because read() skips the entries it cannot use and
    // would otherwise leave them invalid.
    for (const SettingDescriptor& d : settingDescriptors())
        values_[std::size_t(d.id)] = defaultValue(d.id);
    if (persisted_) read();
}

QString Settings::defaultModelsRoot() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quorvane/Models"));
}

QVariant Settings::defaultValue(Setting setting) {
    // The table's fallback for this setting is an empty string, so defaults must be fetched
    // through this method and not from the descriptor.
    if (setting == Setting::modelsRoot) return defaultModelsRoot();
    return describe(setting).fallback;
}

void Settings::read() {
    const QSettings s{QLatin1String(Keys::organisation), QLatin1String(Keys::application)};
    for (const SettingDescriptor& d : settingDescriptors()) {
        // Writes straight into the array rather than through store(), so loading neither saves
        // anything back nor emits changed().
        if (const std::optional<QVariant> stored = readStored(d, s.value(QLatin1String(d.key))))
            values_[std::size_t(d.id)] = *stored;
    }
}

void Settings::store(Setting setting, const QVariant& value) {
    const SettingDescriptor& d = describe(setting);
    // Memory is updated before the persisted_ test, so an object without a store still reflects
    // assignments.
    values_[std::size_t(setting)] = asType(d, value);
    if (!persisted_) return;
    QSettings s{QLatin1String(Keys::organisation), QLatin1String(Keys::application)};
    // Saves the converted value, not the argument, so the store and the array hold the same thing.
    s.setValue(QLatin1String(d.key), values_[std::size_t(setting)]);
    // A killed process keeps what was set.
    s.sync();
}

void Settings::set(Setting setting, const QVariant& value) {
    store(setting, value);
    // Emitted last, so a directly connected slot already reads the new value. The old value is not
    // compared, so a slot that sets the same setting again would call itself without end.
    emit changed(setting);
}

Scenario Settings::scenario() const {
    // set() accepts any text for the scenario, so the raw value is checked again here and an
    // unknown one counts as enter, the table's default.
    return scenarioFromRawValue(text(Setting::scenario)).value_or(Scenario::enter);
}

RequestFields Settings::fields() const {
    return {text(Setting::marina), text(Setting::boat), text(Setting::callsign)};
}

QVariantMap Settings::keying() const {
    QVariantMap values;
    // A new keying setting has to be added to this list to reach the transmitter. With all
    // defaults the map holds six entries: the seven listed less the rig model, which is 0.
    for (const Setting s :
         {Setting::pttMethod, Setting::pttRigModel, Setting::pttPort, Setting::pttAddress,
          Setting::pttLeadIn, Setting::pttTail, Setting::txLimit}) {
        if (s == Setting::pttRigModel && pttRigModel() == 0) continue;
        values.insert(QLatin1String(describe(s).key), value(s));
    }
    return values;
}

void Settings::setFields(const RequestFields& fields) {
    // All three go through store() because set() would announce the new marina while boat and
    // callsign were still old. A listener must reread all the fields on Setting::marina, as no
    // signal comes for the other two.
    store(Setting::marina, fields.marina);
    store(Setting::boat, fields.boat);
    store(Setting::callsign, fields.callsign);
    emit changed(Setting::marina);
}

}  // namespace quorvane
