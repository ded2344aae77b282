#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <optional>

#include "language/request_templates.h"

namespace quorvane {

// The persisted settings, in the order they are read.
enum class Setting {
    radioInputUID,
    myMicUID,
    outputUID,
    airLang,
    myTarget,
    requestLang,
    scenario,  // stored as its raw value
    marina,
    boat,
    callsign,
    sensitivity,  // dB above the noise floor
    pttDelay,     // seconds
    speechRate,
    modelsRoot,
    modelFolder,
    pttMethod,    // vox, cat, rts, dtr, cm108, rigctld
    pttRigModel,  // Hamlib model number; 0: none
    pttPort,
    pttAddress,
    pttLeadIn,         // seconds
    pttTail,           // seconds
    txLimit,           // seconds
    channelWait,       // seconds a reply waits for quiet
    alertRepeat,       // seconds between alert sounds
    logbookRetention,  // days; 0 keeps everything
    radioFrontEnd,
    voiceEngine,       // which voices speak replies: "auto" (the best installed), "espeak"
    liveTranscript,    // the call in progress is recognised as it is spoken
    livePassInterval,  // seconds of speech between two recognitions of the call in progress
    resumeListening,   // listening starts by itself when the last run ended listening
    wasListening,      // whether the last run was listening when it ended
    // Not shown by the window.
    packCatalogURL,  // a pack catalogue fetched at start-up; empty: the shipped one only
};
inline constexpr int settingCount = int(Setting::packCatalogURL) + 1;

// What a setting holds, and so how a stored value is read back.
enum class SettingType {
    text,     // any stored text counts, also an empty one
    number,   // a finite double
    integer,  // a whole number
    flag,     // true/1 or false/0
};

// What changes when a setting is assigned, besides the stored value.
enum class SettingEffect {
    none,
    packTable,    // the pack table is rebuilt for the new languages
    segmenter,    // the segmenter's speech threshold
    transmitter,  // a new transmitter for the keying settings
    frontEnd,     // the receive front end and the segmenter's noise following
    alarms,       // the alert repetition
    logbook,      // the logbook's retention
};

// What the settings sheet offers; a stored value outside it is kept as it is.
struct SettingRange {
    double minimum;
    double maximum;
    double step;
    int decimals;
};

struct SettingDescriptor {
    Setting id;
    const char* key;  // in the settings store
    SettingType type;
    QVariant fallback;  // the default
    std::optional<SettingRange> range = std::nullopt;
    SettingEffect effect = SettingEffect::none;
    bool neverNegative = false;  // a negative value counts as 0, when read and when assigned
};

// One description per setting, in Setting order: reading, saving, the defaults and the
// settings sheet's ranges all come from here.
const std::array<SettingDescriptor, settingCount>& settingDescriptors();
const SettingDescriptor& describe(Setting setting);

// The persisted settings: keys in QSettings ("Quorvane"/"Quorvane"), read once at construction
// without any effect, and written (then synced) on every assignment, also when the value does
// not change. Main thread.
class Settings : public QObject {
    Q_OBJECT
  public:
    // `persisted` false: the store is neither read nor written (every setting keeps its
    // default), for a state that is only shown.
    explicit Settings(bool persisted, QObject* parent = nullptr);

    // The default of a setting; the models root's is <GenericDataLocation>/Quorvane/Models.
    static QVariant defaultValue(Setting setting);
    static QString defaultModelsRoot();

    QVariant value(Setting setting) const { return values_[std::size_t(setting)]; }
    // Stores the value (as the setting's type), saves it and announces the change.
    void set(Setting setting, const QVariant& value);

    QString text(Setting setting) const { return value(setting).toString(); }
    double number(Setting setting) const { return value(setting).toDouble(); }
    int integer(Setting setting) const { return value(setting).toInt(); }
    bool flag(Setting setting) const { return value(setting).toBool(); }

    // Typed reading.
    QString radioInputUID() const { return text(Setting::radioInputUID); }
    QString myMicUID() const { return text(Setting::myMicUID); }
    QString outputUID() const { return text(Setting::outputUID); }
    QString airLang() const { return text(Setting::airLang); }  // a language code or "auto"
    QString myTarget() const { return text(Setting::myTarget); }
    QString requestLang() const { return text(Setting::requestLang); }
    Scenario scenario() const;
    RequestFields fields() const;
    double sensitivity() const { return number(Setting::sensitivity); }
    double pttDelay() const { return number(Setting::pttDelay); }
    double speechRate() const { return number(Setting::speechRate); }
    QString modelsRoot() const { return text(Setting::modelsRoot); }
    QString modelFolder() const { return text(Setting::modelFolder); }
    QString pttMethod() const { return text(Setting::pttMethod); }
    int pttRigModel() const { return integer(Setting::pttRigModel); }
    QString pttPort() const { return text(Setting::pttPort); }
    QString pttAddress() const { return text(Setting::pttAddress); }
    double pttLeadIn() const { return number(Setting::pttLeadIn); }
    double pttTail() const { return number(Setting::pttTail); }
    double txLimit() const { return number(Setting::txLimit); }
    double channelWait() const { return number(Setting::channelWait); }
    double alertRepeat() const { return number(Setting::alertRepeat); }
    int logbookRetention() const { return integer(Setting::logbookRetention); }
    bool radioFrontEnd() const { return flag(Setting::radioFrontEnd); }
    QString voiceEngine() const { return text(Setting::voiceEngine); }  // "auto" or "espeak"
    bool liveTranscript() const { return flag(Setting::liveTranscript); }
    double livePassInterval() const { return number(Setting::livePassInterval); }
    bool resumeListening() const { return flag(Setting::resumeListening); }
    bool wasListening() const { return flag(Setting::wasListening); }
    QString packCatalogURL() const { return text(Setting::packCatalogURL); }

    // The keying settings under the keys PttSettings reads; no rig model (0) is left out.
    QVariantMap keying() const;

    void setScenario(Scenario scenario) { set(Setting::scenario, scenarioRawValue(scenario)); }
    // The three request fields at once, announced as one change of Setting::marina.
    void setFields(const RequestFields& fields);

  signals:
    void changed(quorvane::Setting setting);

  private:
    void read();
    void store(Setting setting, const QVariant& value);

    const bool persisted_;
    std::array<QVariant, settingCount> values_;
};

}  // namespace quorvane
