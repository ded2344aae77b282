#include "core/app_state.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>

#include "audio/audio_devices.h"
#include "core/app_parts.h"
#include "radio/ptt_settings.h"

namespace quorvane {

AppState::AppState(QObject* parent) : AppState(Options{}, parent) {}

AppState::AppState(Options options, QObject* parent)
    : QObject(parent), detached_(options.detached), settings_(!options.detached) {
    // 1. Published fields have their initial values, the settings their stored ones (read
    // without saving or any other effect).
    // 2. The components and the pipelines, whose reports become the published state.
    parts_ = std::make_unique<Parts>(
        options, settings_, state_, [this] { return channelBusy(); },
        [this] { return unacknowledgedAlerts(); });
    connectPipelines();
    connect(&settings_, &Settings::changed, this, &AppState::settingChanged);
    // 3. The segmenter's threshold, the front end, the transmitter, the logbook.
    applyEffect(SettingEffect::segmenter);
    applyEffect(SettingEffect::frontEnd);
    applyEffect(SettingEffect::transmitter);
    if (detached_) return;
    const QString logbookPath = options.logbookPath.value_or(defaultLogbookPath());
    if (!logbookPath.isEmpty()) parts_->logbook.open(logbookPath, logbookRetention());
    // 4. The devices.
    refreshDevices();
    // 5. Device changes; the watch lives no longer than this object. The sound server also
    // reports changes of a device's state (a sink starting to play, a volume), which would
    // replace the status of a running transmission with the device count: only a different
    // device list counts as a change.
    parts_->deviceWatch = AudioDevices::onChange([self = QPointer<AppState>(this)] {
        if (self && AudioDevices::all() != self->state_.devices) self->refreshDevices();
    });
    // 6. Start-up actions: the model, then (not waited for) the pack table.
    if (!options.startUpWork) return;
    rescanModels(true);
    QMetaObject::invokeMethod(
        this, [this] { refreshPackStatus(); }, Qt::QueuedConnection);
}

AppState::~AppState() {
    // The pipelines stop their captures and speech before the fields they write go away.
    parts_.reset();
}

QString AppState::defaultModelsRoot() {
    return Settings::defaultModelsRoot();
}

QString AppState::defaultLogbookPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quorvane/logbook.sqlite"));
}

// ---- The pipelines' reports -------------------------------------------------------------------

void AppState::connectPipelines() {
    Parts& p = *parts_;
    connect(&p.models, &ModelManager::statusChanged, this, &AppState::setStatus);
    connect(&p.models, &ModelManager::modelStateChanged, this, &AppState::setModelState);
    connect(&p.models, &ModelManager::discoveredModelsChanged, this,
            &AppState::setDiscoveredModels);
    connect(&p.models, &ModelManager::downloadProgressChanged, this,
            &AppState::setDownloadProgress);

    connect(&p.packs, &PackManager::statusChanged, this, &AppState::setStatus);
    connect(&p.packs, &PackManager::packStatusChanged, this, &AppState::setPackStatus);
    connect(&p.packs, &PackManager::prepConfigChanged, this, &AppState::setPrepConfig);
    connect(&p.packs, &PackManager::packProgressChanged, this, &AppState::setPackProgress);
    p.packs.refreshCatalogue();

    connect(&p.listening, &ListeningPipeline::statusChanged, this, &AppState::setStatus);
    connect(&p.listening, &ListeningPipeline::listeningChanged, this, &AppState::setIsListening);
    connect(&p.listening, &ListeningPipeline::levelChanged, this, &AppState::setLevel);
    connect(&p.listening, &ListeningPipeline::pendingChanged, this, &AppState::setPending);
    // Shown once logged; an alert also rings then.
    connect(&p.listening, &ListeningPipeline::heard, this,
            [this](const Entry& entry, const QString& languageCode,
                   std::shared_ptr<const std::vector<float>> clip) {
                parts_->logbook.received(entry, languageCode, *clip,
                                         [this](const Entry& logged) { addEntry(logged); });
            });

    connect(&p.reply, &ReplyPipeline::statusChanged, this, &AppState::setStatus);
    connect(&p.reply, &ReplyPipeline::recordingChanged, this, &AppState::setIsRecordingMine);
    connect(&p.reply, &ReplyPipeline::busyChanged, this, &AppState::setIsBusyMine);
    connect(&p.reply, &ReplyPipeline::speakingChanged, this, &AppState::setIsSpeaking);
    connect(&p.reply, &ReplyPipeline::onAirChanged, this, &AppState::setIsOnAir);
    connect(&p.reply, &ReplyPipeline::waitingForChannelChanged, this,
            &AppState::setIsWaitingForChannel);
    connect(&p.reply, &ReplyPipeline::transmitterCheckChanged, this,
            &AppState::setTransmitterCheck);
    connect(&p.reply, &ReplyPipeline::outgoingLangChanged, this, &AppState::setOutgoingLang);
    connect(&p.reply, &ReplyPipeline::outgoingTextChanged, this, &AppState::setOutgoingText);
    connect(&p.reply, &ReplyPipeline::spokenOriginalChanged, this, &AppState::setSpokenOriginal);
    connect(&p.reply, &ReplyPipeline::backTranslationChanged, this, &AppState::setBackTranslation);
    connect(&p.reply, &ReplyPipeline::sent, this,
            [this](const LogbookEntry& entry) { parts_->logbook.sent(entry); });

    connect(&p.logbook, &LogbookPipeline::statusChanged, this, &AppState::setStatus);
    connect(&p.logbook, &LogbookPipeline::problemChanged, this, &AppState::setLogbookProblem);
    connect(&p.logbook, &LogbookPipeline::resultsChanged, this, &AppState::setLogbookResults);
}

// ---- Settings ----------------------------------------------------------------------------------

void AppState::setRadioInputUID(const QString& uid) {
    settings_.set(Setting::radioInputUID, uid);
}
void AppState::setMyMicUID(const QString& uid) {
    settings_.set(Setting::myMicUID, uid);
}
void AppState::setOutputUID(const QString& uid) {
    settings_.set(Setting::outputUID, uid);
}
void AppState::setAirLang(const QString& code) {
    settings_.set(Setting::airLang, code);
}
void AppState::setMyTarget(const QString& code) {
    settings_.set(Setting::myTarget, code);
}
void AppState::setRequestLang(const QString& code) {
    settings_.set(Setting::requestLang, code);
}
void AppState::setScenario(Scenario scenario) {
    settings_.set(Setting::scenario, scenarioRawValue(scenario));
}
void AppState::setFields(const RequestFields& fields) {
    settings_.setFields(fields);
}
void AppState::setSensitivity(double dB) {
    settings_.set(Setting::sensitivity, dB);
}
void AppState::setPttDelay(double seconds) {
    settings_.set(Setting::pttDelay, seconds);
}
void AppState::setSpeechRate(double rate) {
    settings_.set(Setting::speechRate, rate);
}
void AppState::setModelsRoot(const QString& path) {
    settings_.set(Setting::modelsRoot, path);
}
void AppState::setModelFolder(const QString& path) {
    settings_.set(Setting::modelFolder, path);
}
void AppState::setPttMethod(const QString& method) {
    settings_.set(Setting::pttMethod, method);
}
void AppState::setPttRigModel(int model) {
    settings_.set(Setting::pttRigModel, model);
}
void AppState::setPttPort(const QString& path) {
    settings_.set(Setting::pttPort, path);
}
void AppState::setPttAddress(const QString& hostPort) {
    settings_.set(Setting::pttAddress, hostPort);
}
void AppState::setPttLeadIn(double seconds) {
    settings_.set(Setting::pttLeadIn, seconds);
}
void AppState::setPttTail(double seconds) {
    settings_.set(Setting::pttTail, seconds);
}
void AppState::setTxLimit(double seconds) {
    settings_.set(Setting::txLimit, seconds);
}
void AppState::setChannelWait(double seconds) {
    settings_.set(Setting::channelWait, seconds);
}
void AppState::setAlertRepeat(double seconds) {
    settings_.set(Setting::alertRepeat, seconds);
}
void AppState::setLogbookRetention(int days) {
    settings_.set(Setting::logbookRetention, days);
}
void AppState::setRadioFrontEnd(bool on) {
    settings_.set(Setting::radioFrontEnd, on);
}
void AppState::setVoiceEngine(const QString& engine) {
    settings_.set(Setting::voiceEngine, engine);
}

void AppState::settingChanged(Setting setting) {
    // The pack table is rebuilt for the languages already announced; every other effect
    // comes before the change is announced.
    const SettingEffect effect = describe(setting).effect;
    if (effect != SettingEffect::packTable) applyEffect(effect);
    announce(setting);
    if (effect == SettingEffect::packTable && !detached_) refreshPackStatus();
}

void AppState::applyEffect(SettingEffect effect) {
    switch (effect) {
        case SettingEffect::none:
        case SettingEffect::packTable:
            break;
        case SettingEffect::segmenter:
            parts_->segmenter.setSensitivityDB(static_cast<float>(sensitivity()));
            break;
        case SettingEffect::transmitter:
            configureTransmitter();
            break;
        case SettingEffect::frontEnd:
            parts_->frontEnd.setEnabled(radioFrontEnd());
            parts_->segmenter.setFollowSteadyNoise(radioFrontEnd());
            break;
        case SettingEffect::alarms:
            parts_->alarms.update();
            break;
        case SettingEffect::logbook:
            parts_->logbook.setRetentionDays(logbookRetention());
            break;
    }
}

void AppState::announce(Setting setting) {
    switch (setting) {
        case Setting::radioInputUID:
            emit radioInputUIDChanged(radioInputUID());
            break;
        case Setting::myMicUID:
            emit myMicUIDChanged(myMicUID());
            break;
        case Setting::outputUID:
            emit outputUIDChanged(outputUID());
            break;
        case Setting::airLang:
            emit airLangChanged(airLang());
            break;
        case Setting::myTarget:
            emit myTargetChanged(myTarget());
            break;
        case Setting::requestLang:
            emit requestLangChanged(requestLang());
            break;
        case Setting::scenario:
            emit scenarioChanged(scenario());
            break;
        case Setting::marina:
        case Setting::boat:
        case Setting::callsign:
            emit fieldsChanged(fields());
            break;
        case Setting::sensitivity:
            emit sensitivityChanged(sensitivity());
            break;
        case Setting::pttDelay:
            emit pttDelayChanged(pttDelay());
            break;
        case Setting::speechRate:
            emit speechRateChanged(speechRate());
            break;
        case Setting::modelsRoot:
            emit modelsRootChanged(modelsRoot());
            break;
        case Setting::modelFolder:
            emit modelFolderChanged(modelFolder());
            break;
        case Setting::pttMethod:
            emit pttMethodChanged(pttMethod());
            break;
        case Setting::pttRigModel:
            emit pttRigModelChanged(pttRigModel());
            break;
        case Setting::pttPort:
            emit pttPortChanged(pttPort());
            break;
        case Setting::pttAddress:
            emit pttAddressChanged(pttAddress());
            break;
        case Setting::pttLeadIn:
            emit pttLeadInChanged(pttLeadIn());
            break;
        case Setting::pttTail:
            emit pttTailChanged(pttTail());
            break;
        case Setting::txLimit:
            emit txLimitChanged(txLimit());
            break;
        case Setting::channelWait:
            emit channelWaitChanged(channelWait());
            break;
        case Setting::alertRepeat:
            emit alertRepeatChanged(alertRepeat());
            break;
        case Setting::logbookRetention:
            emit logbookRetentionChanged(logbookRetention());
            break;
        case Setting::radioFrontEnd:
            emit radioFrontEndChanged(radioFrontEnd());
            break;
        case Setting::voiceEngine:
            emit voiceEngineChanged(voiceEngine());
            break;
    }
}

// ---- At the radio ------------------------------------------------------------------------------

QVariantMap AppState::keyingSettings() const {
    QVariantMap values;
    for (const Setting s :
         {Setting::pttMethod, Setting::pttRigModel, Setting::pttPort, Setting::pttAddress,
          Setting::pttLeadIn, Setting::pttTail, Setting::txLimit}) {
        // No rig model (0) is the same as none given.
        if (s == Setting::pttRigModel && pttRigModel() == 0) continue;
        values.insert(QLatin1String(describe(s).key), settings_.value(s));
    }
    return values;
}

void AppState::configureTransmitter() {
    const QString problem = parts_->radio.configure(keyingSettings());
    if (problem != state_.pttProblem) {
        state_.pttProblem = problem;
        emit pttProblemChanged(problem);
    }
}

// ---- Devices -----------------------------------------------------------------------------------

QList<AudioDevice> AppState::inputDevices() const {
    QList<AudioDevice> result;
    for (const AudioDevice& d : state_.devices) {
        if (d.inputChannels > 0) result.append(d);
    }
    return result;
}

QList<AudioDevice> AppState::outputDevices() const {
    QList<AudioDevice> result;
    for (const AudioDevice& d : state_.devices) {
        if (d.outputChannels > 0) result.append(d);
    }
    return result;
}

void AppState::refreshDevices() {
    setDevices(AudioDevices::all());
    setStatus(QStringLiteral("Найдено устройств: %1 входов, %2 выходов")
                  .arg(inputDevices().size())
                  .arg(outputDevices().size()));
}

// ---- Lists -------------------------------------------------------------------------------------

void AppState::addEntry(const Entry& entry) {
    entriesModel_.append(entry);
    if (entriesModel_.size() > maxEntries)
        entriesModel_.removeFirst(entriesModel_.size() - maxEntries);
    emit entriesChanged();
    if (entry.isAlert()) {
        alertsModel_.append(entry);
        emit alertsChanged();
        parts_->alarms.alertArrived();
    }
}

void AppState::replaceEntry(const Entry& entry) {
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
    if (row < 0 || !alertsModel_.at(row).awaitsAnswer()) return;
    Entry entry = alertsModel_.at(row);
    entry.acknowledged = QDateTime::currentDateTime();
    parts_->logbook.acknowledge(entry, *entry.acknowledged);
    replaceEntry(entry);
    parts_->alarms.update();
}

void AppState::acknowledgeAllAlerts() {
    QList<QUuid> waiting;
    for (const Entry& e : alertsModel_.entries()) {
        if (e.awaitsAnswer()) waiting << e.id;
    }
    for (const QUuid& id : waiting) acknowledgeAlert(id);
}

void AppState::playEntryClip(const QUuid& id) {
    for (const EntryListModel* model : {&alertsModel_, &entriesModel_}) {
        const int row = model->indexOf(id);
        if (row >= 0 && model->at(row).hasClip()) {
            parts_->sounds.playClip(*model->at(row).clip, Entry::clipRate);
            return;
        }
    }
}

void AppState::clearEntries() {
    entriesModel_.clear();
    emit entriesChanged();
}

void AppState::clearAlerts() {
    alertsModel_.clear();
    emit alertsChanged();
    parts_->alarms.update();
}

void AppState::setEntries(const QList<Entry>& entries) {
    entriesModel_.assign(entries.size() > maxEntries ? entries.mid(entries.size() - maxEntries)
                                                     : entries);
    emit entriesChanged();
}

void AppState::setAlerts(const QList<Entry>& alerts) {
    alertsModel_.assign(alerts);
    emit alertsChanged();
    if (!detached_) parts_->alarms.update();
}

// ---- Working state -----------------------------------------------------------------------------

void AppState::setDevices(const QList<AudioDevice>& devices) {
    state_.devices = devices;
    emit devicesChanged(state_.devices);
}

void AppState::setLevel(double level) {
    state_.level = level;
    emit levelChanged(level);
}

void AppState::setIsListening(bool on) {
    state_.isListening = on;
    emit isListeningChanged(on);
}

void AppState::setIsRecordingMine(bool on) {
    state_.isRecordingMine = on;
    emit isRecordingMineChanged(on);
}

void AppState::setIsBusyMine(bool on) {
    state_.isBusyMine = on;
    emit isBusyMineChanged(on);
}

void AppState::setIsSpeaking(bool on) {
    state_.isSpeaking = on;
    emit isSpeakingChanged(on);
}

void AppState::setPending(int count) {
    state_.pending = std::max(count, 0);
    emit pendingChanged(state_.pending);
}

void AppState::setStatus(const QString& text) {
    state_.status = text;
    emit statusChanged(text);
}

void AppState::setModelState(const ModelState& state) {
    state_.modelState = state;
    emit modelStateChanged(state);
}

void AppState::setDiscoveredModels(const QStringList& folders) {
    state_.discoveredModels = folders;
    emit discoveredModelsChanged(folders);
}

void AppState::setDownloadProgress(std::optional<double> progress) {
    state_.downloadProgress = progress;
    emit downloadProgressChanged(progress);
}

void AppState::setPackStatus(const QList<PackRow>& rows) {
    state_.packStatus = rows;
    emit packStatusChanged(rows);
}

void AppState::setPrepConfig(const std::optional<LangPair>& pair) {
    state_.prepConfig = pair;
    emit prepConfigChanged(pair);
}

void AppState::setPackProgress(std::optional<double> progress) {
    state_.packProgress = progress;
    emit packProgressChanged(progress);
}

void AppState::setIsWaitingForChannel(bool on) {
    state_.isWaitingForChannel = on;
    emit isWaitingForChannelChanged(on);
}

void AppState::setIsOnAir(bool on) {
    state_.isOnAir = on;
    emit isOnAirChanged(on);
}

void AppState::setTransmitterCheck(const QString& text) {
    state_.transmitterCheck = text;
    emit transmitterCheckChanged(text);
}

void AppState::setLogbookProblem(const QString& text) {
    state_.logbookProblem = text;
    emit logbookProblemChanged(text);
}

void AppState::setLogbookResults(const QList<LogbookEntry>& results) {
    state_.logbookResults = results;
    emit logbookResultsChanged();
}

void AppState::setOutgoingText(const QString& text) {
    state_.outgoingText = text;
    emit outgoingTextChanged(text);
    parts_->reply.scheduleBackTranslation();
}

void AppState::setOutgoingLang(const QString& code) {
    state_.outgoingLang = code;
    emit outgoingLangChanged(code);
}

void AppState::setSpokenOriginal(const QString& text) {
    state_.spokenOriginal = text;
    emit spokenOriginalChanged(text);
}

void AppState::setBackTranslation(const QString& text) {
    // What is assigned is newer than a check still on its way.
    parts_->reply.cancelBackTranslation();
    state_.backTranslation = text;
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
    return PackManager::requiredPairs(airLang(), myTarget());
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
    const std::shared_ptr<RadioLink::Handle> radio = parts_->radio.current();
    return radio ? &radio->transmitter : nullptr;
}
Logbook* AppState::logbook() {
    return parts_->logbook.logbook();
}
bool AppState::channelBusy() const {
    return state_.isListening && parts_->channel.busy();
}

}  // namespace quorvane
