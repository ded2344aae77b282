/*
 * Keeps the application's state, publishes its changes as signals and passes operations on to the
 * pipelines in Parts. Setters store the value first, so a slot reads the new one, and emit even
 * when nothing changed. Setters for stored settings also save, and those a component depends on
 * pass the value to it. A detached object neither reads nor writes the settings, lists no devices
 * and opens no logbook when built. Parts is built in the constructor and dropped first in the
 * destructor, since the pipelines write back into these fields.
 */
#include "core/app_state.h"

#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include "audio/audio_devices.h"
#include "core/app_parts.h"
#include "core/settings_keys.h"
#include "radio/ptt_settings.h"

namespace quorvane {

namespace {

namespace Keys = SettingsKeys;

// A key stored with an empty string returns that empty string; the fallback is only for a key that
// is absent.
QString readString(const QSettings& settings, const char* key, const QString& fallback) {
    return settings.contains(QLatin1String(key)) ? settings.value(QLatin1String(key)).toString()
                                                 : fallback;
}

// A stored number counts only when it converts to a finite double: a NaN threshold would never
// detect speech, and a NaN countdown has no length.
double readNumber(const QSettings& settings, const char* key, double fallback) {
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid()) return fallback;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? number : fallback;
}

// A stored 0 is returned as 0; an absent key or a text such as "abc" gives the fallback.
int readInteger(const QSettings& settings, const char* key, int fallback) {
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid()) return fallback;
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : fallback;
}

bool readFlag(const QSettings& settings, const char* key, bool fallback) {
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid()) return fallback;
    // Compared as text because an INI-backed store returns flags as strings. " TRUE " and "1" read
    // as true, "yes" gives the fallback.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return fallback;
}

}  // namespace

AppState::AppState(QObject* parent) : AppState(Options{}, parent) {}

AppState::AppState(Options options, QObject* parent)
    : QObject(parent), detached_(options.detached), modelsRoot_(defaultModelsRoot()) {
    // 1. Published fields have their initial values (the member initialisers).
    // 2. The components.
    parts_ = std::make_unique<Parts>(*this, options);
    // A detached object stops here with the member defaults: its components are configured, but no
    // settings, logbook, device list or start-up work follow.
    if (detached_) {
        parts_->segmenter.setSensitivityDB(static_cast<float>(sensitivity_));
        applyFrontEnd();
        configureTransmitter();
        return;
    }
    // 3. The settings, without saving or any other effect.
    readSettings();
    // 4. The segmenter's threshold, the front end, the transmitter, the logbook.
    parts_->segmenter.setSensitivityDB(static_cast<float>(sensitivity_));
    applyFrontEnd();
    configureTransmitter();
    // An option holding an empty path keeps the logbook closed; an unset option means the default
    // path.
    const QString logbookPath = options.logbookPath.value_or(defaultLogbookPath());
    if (!logbookPath.isEmpty()) parts_->logbook.open(logbookPath, logbookRetention_);
    // 5. The devices.
    refreshDevices();
    // 6. Device changes; the watch lives no longer than this object. The sound server also
    // reports changes of a device's state (a sink starting to play, a volume), which would
    // replace the status of a running transmission with the device count: only a different
    // device list counts as a change.
    parts_->deviceWatch = AudioDevices::onChange([self = QPointer<AppState>(this)] {
        // QPointer turns null when this object is destroyed, so a late callback does nothing.
        if (self && AudioDevices::all() != self->devices_) self->refreshDevices();
    });
    // 7. Start-up actions: the model, then (not waited for) the pack table.
    if (!options.startUpWork) return;
    rescanModels(true);
    // Queued, so it runs from the event loop after the constructor has returned, when the creator
    // has had the chance to connect to the signals.
    QMetaObject::invokeMethod(
        this, [this] { refreshPackStatus(); }, Qt::QueuedConnection);
}

AppState::~AppState() {
    // The pipelines stop their captures and speech before the fields they write go away.
    parts_.reset();
}

QString AppState::defaultModelsRoot() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quorvane/Models"));
}

QString AppState::defaultLogbookPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quorvane/logbook.sqlite"));
}

// ---- Settings ----------------------------------------------------------------------------------

void AppState::readSettings() {
    // The fields are assigned directly: the setters would write every value back, emit signals and
    // reconfigure the transmitter once for each keying value.
    const QSettings s{QLatin1String(Keys::organisation), QLatin1String(Keys::application)};
    radioInputUID_ = readString(s, Keys::radioInputUID, {});
    myMicUID_ = readString(s, Keys::myMicUID, {});
    outputUID_ = readString(s, Keys::outputUID, {});
    airLang_ = readString(s, Keys::airLang, QStringLiteral("auto"));
    myTarget_ = readString(s, Keys::myTarget, QStringLiteral("en"));
    requestLang_ = readString(s, Keys::requestLang, QStringLiteral("en"));
    scenario_ = scenarioFromRawValue(readString(s, Keys::scenario, {})).value_or(Scenario::enter);
    fields_.marina = readString(s, Keys::marina, {});
    fields_.boat = readString(s, Keys::boat, {});
    fields_.callsign = readString(s, Keys::callsign, {});
    sensitivity_ = readNumber(s, Keys::sensitivity, 9);
    pttDelay_ = readNumber(s, Keys::pttDelay, 3);
    speechRate_ = readNumber(s, Keys::speechRate, 0.45);
    modelsRoot_ = readString(s, Keys::modelsRoot, defaultModelsRoot());
    modelFolder_ = readString(s, Keys::modelFolder, {});
    pttMethod_ = readString(s, Keys::pttMethod, QStringLiteral("vox"));
    pttRigModel_ = readInteger(s, Keys::pttRigModel, 0);
    pttPort_ = readString(s, Keys::pttPort, {});
    pttAddress_ = readString(s, Keys::pttAddress, {});
    pttLeadIn_ = readNumber(s, Keys::pttLeadIn, 0.3);
    pttTail_ = readNumber(s, Keys::pttTail, 0.2);
    txLimit_ = readNumber(s, Keys::txLimit, 60);
    channelWait_ = readNumber(s, Keys::channelWait, 10);
    alertRepeat_ = readNumber(s, Keys::alertRepeat, 10);
    // Bounded as in setLogbookRetention, so a stored -5 counts as 0.
    logbookRetention_ = std::max(0, readInteger(s, Keys::logbookRetention, 90));
    radioFrontEnd_ = readFlag(s, Keys::radioFrontEnd, false);
}

void AppState::save(const char* key, const QVariant& value) {
    if (detached_) return;
    QSettings s{QLatin1String(Keys::organisation), QLatin1String(Keys::application)};
    s.setValue(QLatin1String(key), value);
    // A killed process keeps what was set.
    s.sync();
}

void AppState::setRadioInputUID(const QString& uid) {
    radioInputUID_ = uid;
    save(Keys::radioInputUID, uid);
    emit radioInputUIDChanged(uid);
}

void AppState::setMyMicUID(const QString& uid) {
    myMicUID_ = uid;
    save(Keys::myMicUID, uid);
    emit myMicUIDChanged(uid);
}

void AppState::setOutputUID(const QString& uid) {
    outputUID_ = uid;
    save(Keys::outputUID, uid);
    emit outputUIDChanged(uid);
}

void AppState::setAirLang(const QString& code) {
    airLang_ = code;
    save(Keys::airLang, code);
    emit airLangChanged(code);
    // The air language helps decide which packs are required (see requiredPairs), so the pack
    // table is out of date after a change. A detached object skips this work.
    if (!detached_) refreshPackStatus();
}

void AppState::setMyTarget(const QString& code) {
    myTarget_ = code;
    save(Keys::myTarget, code);
    emit myTargetChanged(code);
    if (!detached_) refreshPackStatus();
}

// Needs no pack refresh: requiredPairs is worked out from the air language and the target alone.
void AppState::setRequestLang(const QString& code) {
    requestLang_ = code;
    save(Keys::requestLang, code);
    emit requestLangChanged(code);
}

void AppState::setScenario(Scenario scenario) {
    scenario_ = scenario;
    save(Keys::scenario, scenarioRawValue(scenario));
    emit scenarioChanged(scenario);
}

// The three parts are saved under separate keys but announced by one signal, so a slot never sees
// a half-changed set.
void AppState::setFields(const RequestFields& fields) {
    fields_ = fields;
    save(Keys::marina, fields.marina);
    save(Keys::boat, fields.boat);
    save(Keys::callsign, fields.callsign);
    emit fieldsChanged(fields);
}

void AppState::setSensitivity(double dB) {
    sensitivity_ = dB;
    save(Keys::sensitivity, dB);
    parts_->segmenter.setSensitivityDB(static_cast<float>(dB));
    emit sensitivityChanged(dB);
}

void AppState::setPttDelay(double seconds) {
    pttDelay_ = seconds;
    save(Keys::pttDelay, seconds);
    emit pttDelayChanged(seconds);
}

void AppState::setSpeechRate(double rate) {
    speechRate_ = rate;
    save(Keys::speechRate, rate);
    emit speechRateChanged(rate);
}

// Only records and announces the folder. It starts no scan; rescanModels and chooseModelsRoot go
// to the model manager.
void AppState::setModelsRoot(const QString& path) {
    modelsRoot_ = path;
    save(Keys::modelsRoot, path);
    emit modelsRootChanged(path);
}

void AppState::setModelFolder(const QString& path) {
    modelFolder_ = path;
    save(Keys::modelFolder, path);
    emit modelFolderChanged(path);
}

// ---- At the radio ------------------------------------------------------------------------------

QVariantMap AppState::keyingSettings() const {
    // The keys are those of the settings store, with values taken from the fields, so a detached
    // object can configure its transmitter without reading the store.
    QVariantMap values;
    values.insert(QLatin1String(Keys::pttMethod), pttMethod_);
    // 0 is also what readSettings gives for no stored model, so it is left out and the key looks
    // absent to the reader of the map.
    if (pttRigModel_ != 0) values.insert(QLatin1String(Keys::pttRigModel), pttRigModel_);
    values.insert(QLatin1String(Keys::pttPort), pttPort_);
    values.insert(QLatin1String(Keys::pttAddress), pttAddress_);
    values.insert(QLatin1String(Keys::pttLeadIn), pttLeadIn_);
    values.insert(QLatin1String(Keys::pttTail), pttTail_);
    values.insert(QLatin1String(Keys::txLimit), txLimit_);
    return values;
}

// Hands the whole set of keying values to the radio link, whichever one changed. The returned text
// is kept as pttProblem, and its signal goes out only when the text differs, so setters that leave
// the problem as it was do not repeat it.
void AppState::configureTransmitter() {
    const QString problem = parts_->radio.configure(keyingSettings());
    if (problem != pttProblem_) {
        pttProblem_ = problem;
        emit pttProblemChanged(problem);
    }
}

// The two switches belong together: the segmenter is told to follow steady noise exactly when the
// front end is on. Call this after every change of radioFrontEnd_.
void AppState::applyFrontEnd() {
    parts_->frontEnd.setEnabled(radioFrontEnd_);
    parts_->segmenter.setFollowSteadyNoise(radioFrontEnd_);
}

// Configured before the signal, so a slot on pttMethodChanged already reads the matching
// pttProblem. Each keying setter does this on its own: changing the method and then the port also
// configures the new method with the old port in between.
void AppState::setPttMethod(const QString& method) {
    pttMethod_ = method;
    save(Keys::pttMethod, method);
    configureTransmitter();
    emit pttMethodChanged(method);
}

void AppState::setPttRigModel(int model) {
    pttRigModel_ = model;
    save(Keys::pttRigModel, model);
    configureTransmitter();
    emit pttRigModelChanged(model);
}

void AppState::setPttPort(const QString& path) {
    pttPort_ = path;
    save(Keys::pttPort, path);
    configureTransmitter();
    emit pttPortChanged(path);
}

void AppState::setPttAddress(const QString& hostPort) {
    pttAddress_ = hostPort;
    save(Keys::pttAddress, hostPort);
    configureTransmitter();
    emit pttAddressChanged(hostPort);
}

void AppState::setPttLeadIn(double seconds) {
    pttLeadIn_ = seconds;
    save(Keys::pttLeadIn, seconds);
    configureTransmitter();
    emit pttLeadInChanged(seconds);
}

void AppState::setPttTail(double seconds) {
    pttTail_ = seconds;
    save(Keys::pttTail, seconds);
    configureTransmitter();
    emit pttTailChanged(seconds);
}

void AppState::setTxLimit(double seconds) {
    txLimit_ = seconds;
    save(Keys::txLimit, seconds);
    configureTransmitter();
    emit txLimitChanged(seconds);
}

// Not part of keyingSettings, so the transmitter is not configured again.
void AppState::setChannelWait(double seconds) {
    channelWait_ = seconds;
    save(Keys::channelWait, seconds);
    emit channelWaitChanged(seconds);
}

void AppState::setAlertRepeat(double seconds) {
    alertRepeat_ = seconds;
    save(Keys::alertRepeat, seconds);
    // Comes after the field is set, because update reads it back through alertRepeat(). The value
    // is saved as given and the alarm bounds it itself, so 0.2 is stored but repeats every 1 s.
    parts_->alarms.update();
    emit alertRepeatChanged(seconds);
}

void AppState::setLogbookRetention(int days) {
    // Negative days count as 0, and the bounded number is what is saved, passed on and announced.
    logbookRetention_ = std::max(0, days);
    save(Keys::logbookRetention, logbookRetention_);
    parts_->logbook.setRetentionDays(logbookRetention_);
    emit logbookRetentionChanged(logbookRetention_);
}

void AppState::setRadioFrontEnd(bool on) {
    radioFrontEnd_ = on;
    save(Keys::radioFrontEnd, on);
    applyFrontEnd();
    emit radioFrontEndChanged(on);
}

// ---- Devices -----------------------------------------------------------------------------------

QList<AudioDevice> AppState::inputDevices() const {
    QList<AudioDevice> result;
    for (const AudioDevice& d : devices_) {
        // A device with channels in both directions is in both lists.
        if (d.inputChannels > 0) result.append(d);
    }
    return result;
}

QList<AudioDevice> AppState::outputDevices() const {
    QList<AudioDevice> result;
    for (const AudioDevice& d : devices_) {
        if (d.outputChannels > 0) result.append(d);
    }
    return result;
}

void AppState::refreshDevices() {
    // First the list, then the counts, which are taken from it. With one microphone, one speaker
    // and one headset that does both, the status names 2 inputs and 2 outputs.
    setDevices(AudioDevices::all());
    setStatus(QStringLiteral("Найдено устройств: %1 входов, %2 выходов")
                  .arg(inputDevices().size())
                  .arg(outputDevices().size()));
}

// Sources and sinks are numbered separately by the sound server, so a UID is looked up among
// the devices of the direction asked for: a capture gets a source's index, playback a sink's.
std::optional<quint32> AppState::deviceID(const QString& uid, bool input) {
    // An empty UID means no device was chosen, and no message is given. A chosen device that is
    // missing gives the same empty result but sets the status.
    if (uid.isEmpty()) return std::nullopt;
    for (const AudioDevice& d : devices_) {
        const bool fits = input ? d.inputChannels > 0 : d.outputChannels > 0;
        if (fits && d.uid == uid) return d.id;
    }
    setStatus(QStringLiteral("Выбранное устройство не подключено — использую системное"));
    return std::nullopt;
}

// ---- Lists -------------------------------------------------------------------------------------

void AppState::addEntry(const Entry& entry) {
    entriesModel_.append(entry);
    // Removes from the front, where the oldest entries are; one entry above the limit removes one.
    // The alert list is not trimmed, so an alert stays there after leaving the transcript.
    if (entriesModel_.size() > maxEntries)
        entriesModel_.removeFirst(entriesModel_.size() - maxEntries);
    emit entriesChanged();
    if (entry.isAlert()) {
        alertsModel_.append(entry);
        emit alertsChanged();
        // Only once the alert is in the list: alertArrived counts the waiting alerts and would
        // otherwise stop the repetition for a first one.
        parts_->alarms.alertArrived();
    }
}

void AppState::replaceEntry(const Entry& entry) {
    // The id is looked up in each list separately, because an entry may have been trimmed from the
    // transcript or cleared from either list. An id found in neither changes nothing.
    const int inTranscript = entriesModel_.indexOf(entry.id);
    if (inTranscript >= 0) {
        entriesModel_.replace(inTranscript, entry);
        emit entriesChanged();
    }
    const int inAlerts = alertsModel_.indexOf(entry.id);
    if (inAlerts >= 0) {
        alertsModel_.replace(inAlerts, entry);
        emit alertsChanged();
    }
}

int AppState::unacknowledgedAlerts() const {
    const QList<Entry>& all = alertsModel_.entries();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [](const Entry& e) { return e.awaitsAnswer(); }));
}

void AppState::acknowledgeAlert(const QUuid& id) {
    const int row = alertsModel_.indexOf(id);
    // An unknown id or an alert already answered is ignored, so the first time of acknowledgement
    // stays.
    if (row < 0 || !alertsModel_.at(row).awaitsAnswer()) return;
    Entry entry = alertsModel_.at(row);
    entry.acknowledged = QDateTime::currentDateTime();
    parts_->logbook.acknowledge(entry, *entry.acknowledged);
    replaceEntry(entry);
    // After the lists are updated, because update counts the alerts still waiting; answering the
    // last one stops the timer.
    parts_->alarms.update();
}

void AppState::acknowledgeAllAlerts() {
    // The ids are gathered first, because acknowledgeAlert replaces rows in the list being walked.
    QList<QUuid> waiting;
    for (const Entry& e : alertsModel_.entries()) {
        if (e.awaitsAnswer()) waiting << e.id;
    }
    for (const QUuid& id : waiting) acknowledgeAlert(id);
}

void AppState::playEntryClip(const QUuid& id) {
    // Alerts come first, and a copy without a clip does not end the search, so the transcript's
    // copy can still play. With no clip in either, nothing happens.
    for (const EntryListModel* model : {&alertsModel_, &entriesModel_}) {
        const int row = model->indexOf(id);
        if (row >= 0 && model->at(row).hasClip()) {
            parts_->sounds.playClip(*model->at(row).clip, Entry::clipRate);
            return;
        }
    }
}

void AppState::clearEntries() {
    // The alerts stay listed, so unacknowledged ones go on sounding.
    entriesModel_.clear();
    emit entriesChanged();
}

void AppState::clearAlerts() {
    // Takes unanswered alerts off the list too, which stops the repetition, but records no
    // acknowledgement in the logbook.
    alertsModel_.clear();
    emit alertsChanged();
    parts_->alarms.update();
}

void AppState::setEntries(const QList<Entry>& entries) {
    // Keeps the newest, as addEntry does: with a limit of 3, five entries start at index 2 and the
    // last three remain.
    entriesModel_.assign(entries.size() > maxEntries ? entries.mid(entries.size() - maxEntries)
                                                     : entries);
    emit entriesChanged();
}

void AppState::setAlerts(const QList<Entry>& alerts) {
    alertsModel_.assign(alerts);
    emit alertsChanged();
    // Starts or stops the repetition without the immediate sound of addEntry. On a detached object
    // the alerts stay silent.
    if (!detached_) parts_->alarms.update();
}

// ---- Working state -----------------------------------------------------------------------------

void AppState::setDevices(const QList<AudioDevice>& devices) {
    devices_ = devices;
    emit devicesChanged(devices_);
}

void AppState::setLevel(double level) {
    level_ = level;
    emit levelChanged(level);
}

void AppState::setIsListening(bool on) {
    isListening_ = on;
    emit isListeningChanged(on);
}

void AppState::setIsRecordingMine(bool on) {
    isRecordingMine_ = on;
    emit isRecordingMineChanged(on);
}

void AppState::setIsBusyMine(bool on) {
    isBusyMine_ = on;
    emit isBusyMineChanged(on);
}

void AppState::setIsSpeaking(bool on) {
    isSpeaking_ = on;
    emit isSpeakingChanged(on);
}

void AppState::setPending(int count) {
    pending_ = std::max(count, 0);
    emit pendingChanged(pending_);
}

void AppState::setStatus(const QString& text) {
    // One line shared by whoever reports: a later text replaces an earlier one, with no queue. Say
    // reads the outcome of a transmission from it.
    status_ = text;
    emit statusChanged(text);
}

void AppState::setModelState(const ModelState& state) {
    modelState_ = state;
    emit modelStateChanged(state);
}

void AppState::setDiscoveredModels(const QStringList& folders) {
    discoveredModels_ = folders;
    emit discoveredModelsChanged(folders);
}

void AppState::setDownloadProgress(std::optional<double> progress) {
    downloadProgress_ = progress;
    emit downloadProgressChanged(progress);
}

void AppState::setPackStatus(const QList<PackRow>& rows) {
    packStatus_ = rows;
    emit packStatusChanged(rows);
}

void AppState::setPrepConfig(const std::optional<LangPair>& pair) {
    prepConfig_ = pair;
    emit prepConfigChanged(pair);
}

void AppState::setPackProgress(std::optional<double> progress) {
    packProgress_ = progress;
    emit packProgressChanged(progress);
}

void AppState::setIsWaitingForChannel(bool on) {
    isWaitingForChannel_ = on;
    emit isWaitingForChannelChanged(on);
}

void AppState::setIsOnAir(bool on) {
    isOnAir_ = on;
    emit isOnAirChanged(on);
}

void AppState::setTransmitterCheck(const QString& text) {
    transmitterCheck_ = text;
    emit transmitterCheckChanged(text);
}

void AppState::setLogbookProblem(const QString& text) {
    logbookProblem_ = text;
    emit logbookProblemChanged(text);
}

void AppState::setLogbookResults(const QList<LogbookEntry>& results) {
    logbookResults_ = results;
    emit logbookResultsChanged();
}

void AppState::setOutgoingText(const QString& text) {
    outgoingText_ = text;
    emit outgoingTextChanged(text);
    // Also for text set by code, as in Say, not only for typed text.
    parts_->reply.scheduleBackTranslation();
}

void AppState::setOutgoingLang(const QString& code) {
    outgoingLang_ = code;
    emit outgoingLangChanged(code);
}

void AppState::setSpokenOriginal(const QString& text) {
    spokenOriginal_ = text;
    emit spokenOriginalChanged(text);
}

void AppState::setBackTranslation(const QString& text) {
    // What is assigned is newer than a check still on its way.
    parts_->reply.cancelBackTranslation();
    backTranslation_ = text;
    emit backTranslationChanged(text);
}

// ---- Operations: each belongs to one pipeline --------------------------------------------------

void AppState::toggleListening() {
    parts_->listening.toggle();
}
void AppState::stopListening() {
    parts_->listening.stop();
}
void AppState::feedRadio(std::vector<float> chunk) {
    parts_->listening.feedExternal(std::move(chunk));
}

void AppState::toggleMyRecording() {
    parts_->reply.toggleRecording();
}
void AppState::composeRequest() {
    parts_->reply.composeRequest();
}
void AppState::insertQuickPhrase(const QString& russianPhrase) {
    parts_->reply.insertQuickPhrase(russianPhrase);
}
void AppState::speakOutgoing() {
    parts_->reply.speakOutgoing();
}
void AppState::stopSpeaking() {
    parts_->reply.stopSpeaking();
}
void AppState::checkTransmitter() {
    parts_->reply.checkTransmitter();
}

void AppState::searchLogbook(const LogbookQuery& query) {
    parts_->logbook.search(query);
}
QFuture<int> AppState::exportLogbook(const QString& file, const LogbookQuery& range, bool html) {
    return parts_->logbook.exportTo(file, range, html);
}
void AppState::playLogbookClip(qint64 id) {
    parts_->logbook.playClip(id);
}

void AppState::rescanModels(bool autoLoad) {
    parts_->models.rescan(autoLoad);
}
void AppState::loadModel(const QString& folder) {
    parts_->models.load(folder);
}
void AppState::chooseModelsRoot(const QString& folder) {
    parts_->models.chooseRoot(folder);
}
QString AppState::modelsRootDialogTitle() {
    return QStringLiteral("Папка с моделями Whisper (или сама папка модели)");
}
void AppState::downloadModel(const QString& variant) {
    parts_->models.download(variant);
}
void AppState::cancelDownload() {
    parts_->models.cancelDownload();
}

QList<LangPair> AppState::requiredPairs() const {
    return PackManager::requiredPairs(airLang_, myTarget_);
}
QFuture<void> AppState::refreshPackStatus() {
    return parts_->packs.refresh();
}
void AppState::preparePack(const Lang& from, const Lang& to) {
    parts_->packs.prepare({from, to});
}

bool AppState::gate() const {
    return parts_->gate.get();
}
const Segmenter& AppState::segmenter() const {
    return parts_->segmenter;
}
Transcriber& AppState::transcriber() {
    return parts_->transcriber;
}
Translator& AppState::translator() {
    return parts_->translator;
}
Transmitter* AppState::transmitter() {
    // The returned pointer does not share ownership: it is valid only while something else, such
    // as the radio link, holds this handle, so fetch it again rather than keep it. Null when the
    // link has no current handle.
    const std::shared_ptr<RadioLink::Handle> radio = parts_->radio.current();
    return radio ? &radio->transmitter : nullptr;
}
Logbook* AppState::logbook() {
    return parts_->logbook.logbook();
}
bool AppState::channelBusy() const {
    // Outside listening the answer is false, whatever the channel state last was.
    return isListening_ && parts_->channel.busy();
}

}  // namespace quorvane
