#include "core/app_state.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include "audio/audio_devices.h"
#include "core/app_parts.h"
#include "logbook/clip_codec.h"

namespace quorvane {

using W = WorkingState;
using A = AppState;

AppState::AppState(QObject* parent) : AppState(Options{}, parent) {}

AppState::AppState(Options options, QObject* parent)
    : QObject(parent), detached_(options.detached), settings_(!options.detached) {
    // 1. Published fields start at their defaults, the settings as stored (read, no effect).
    // 2. The components and the pipelines, whose reports become the published state.
    parts_ = std::make_unique<Parts>(
        options, settings_, state_, [this] { return channelBusy(); },
        [this] { return lists_.unacknowledged(); });
    connectPipelines();
    connect(&settings_, &Settings::changed, this,
            [this](Setting setting) { applyEffect(describe(setting).effect); });
    // 3. The segmenter's threshold, the front end, the transmitter, the logbook.
    applyEffect(SettingEffect::segmenter);
    applyEffect(SettingEffect::frontEnd);
    applyEffect(SettingEffect::transmitter);
    if (detached_) return;
    const QString logbookPath = options.logbookPath.value_or(
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("Quorvane/logbook.sqlite")));
    if (!logbookPath.isEmpty()) parts_->logbook.open(logbookPath, settings_.logbookRetention());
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
    // A state fed from outside (a benchmark, a long run on recorded audio) listens when its
    // caller says so.
    if (!options.externalRadioFeed) resumeListeningOnceReady();
    QMetaObject::invokeMethod(
        this, [this] { refreshPackStatus(); }, Qt::QueuedConnection);
}

void AppState::resumeListeningOnceReady() {
    if (!settings_.resumeListening() || !settings_.wasListening()) return;
    if (state_.modelState.kind != ModelState::Kind::loading) return;  // nothing to listen with
    // Only the start-up load decides: a model loaded much later must not start listening
    // unasked.
    auto* once = new QObject(this);
    connect(this, &AppState::modelStateChanged, once, [this, once](const ModelState& state) {
        if (state.kind == ModelState::Kind::loading) return;
        once->deleteLater();
        if (state.kind != ModelState::Kind::ready) return;
        // After the model's own report, so the status line ends on «Слушаю эфир…».
        QTimer::singleShot(0, this, [this] {
            if (!state_.isListening && state_.modelState.isReady()) toggleListening();
        });
    });
}

AppState::~AppState() {
    // The pipelines stop their captures and speech before the fields they write go away.
    parts_.reset();
}

// ---- The pipelines' reports -------------------------------------------------------------------

template <typename T, typename Signal>
void AppState::publish(T WorkingState::*field, const std::type_identity_t<T>& value, Signal signal,
                       bool always) {
    if (!always && state_.*field == value) return;
    state_.*field = value;
    if constexpr (std::is_invocable_v<Signal, AppState*, const T&>)
        emit(this->*signal)(state_.*field);
    else
        emit(this->*signal)();
}

void AppState::connectPipelines() {
    Parts& p = *parts_;
    // A report is published as it comes, also when it repeats the value.
    const auto into = [this](auto field, auto signal) {
        return [this, field, signal](const auto& value) { publish(field, value, signal); };
    };
    using M = ModelManager;
    using P = PackManager;
    using L = ListeningPipeline;
    using C = RecordingPipeline;
    using R = ReplyPipeline;
    using B = LogbookPipeline;

    connect(&p.models, &M::statusChanged, this, &A::setStatus);
    connect(&p.models, &M::modelStateChanged, this, into(&W::modelState, &A::modelStateChanged));
    connect(&p.models, &M::discoveredModelsChanged, this,
            into(&W::discoveredModels, &A::discoveredModelsChanged));
    connect(&p.models, &M::downloadProgressChanged, this,
            into(&W::downloadProgress, &A::downloadProgressChanged));

    connect(&p.packs, &P::statusChanged, this, &A::setStatus);
    connect(&p.packs, &P::packStatusChanged, this, into(&W::packStatus, &A::packStatusChanged));
    connect(&p.packs, &P::prepConfigChanged, this, into(&W::prepConfig, &A::prepConfigChanged));
    connect(&p.packs, &P::packProgressChanged, this,
            into(&W::packProgress, &A::packProgressChanged));
    p.packs.refreshCatalogue();

    connect(&p.listening, &L::statusChanged, this, &A::setStatus);
    connect(&p.listening, &L::listeningChanged, this, [this](bool on) {
        publish(&W::isListening, on, &A::isListeningChanged);
        // Remembered for the next start; only the skipper's own stop forgets it (a source that
        // went away is tried again next time).
        if (on && !settings_.wasListening()) settings_.set(Setting::wasListening, true);
    });
    connect(&p.listening, &L::levelChanged, this, into(&W::level, &A::levelChanged));
    connect(&p.listening, &L::pendingChanged, this,
            [this](int count) { publish(&W::pending, std::max(count, 0), &A::pendingChanged); });
    // Shown once logged; an alert also rings then. An alert's clip waits in memory until the
    // logbook holds it; a distress call's is never let go on the way.
    connect(&p.listening, &L::heard, this,
            [this](const Entry& entry, const QString& languageCode,
                   std::shared_ptr<const std::vector<float>> clip) {
                const bool distress = isDistressCall(entry.reasons);
                if (entry.hasClip()) clips_.keep(entry.id, *clip, distress);
                parts_->logbook.received(
                    entry, languageCode, *clip, [this](const Entry& logged) { addEntry(logged); },
                    distress ? Logbook::ClipKeeping::always : Logbook::ClipKeeping::withinBound);
            });
    // The call being spoken: shown at once, and its alert raised as soon as it has one.
    // A call rings once: when its alert is first raised, early or with its entry. Cleared from
    // the alert list meanwhile, it does not come back.
    connect(&p.listening, &L::inProgress, this, [this](const Entry& entry) {
        const bool first = entry.isAlert() && !earlyAlerts_.contains(entry.id);
        if (first) earlyAlerts_.insert(entry.id);
        lists_.showInProgress(entry, first);
        if (first) parts_->alarms.alertArrived();
    });
    connect(&p.listening, &L::inProgressDropped, this, [this](const QUuid& id) {
        earlyAlerts_.remove(id);
        lists_.remove(id);
        parts_->alarms.update();
    });
    connect(&p.logbook, &B::written, this,
            [this](const QUuid& id, qint64 row) { clips_.stored(id, row); });

    connect(&p.reply, &R::statusChanged, this, &A::setStatus);
    connect(&p.recording, &C::statusChanged, this, &A::setStatus);
    connect(&p.recording, &C::recordingChanged, this,
            into(&W::isRecordingMine, &A::isRecordingMineChanged));
    connect(&p.recording, &C::busyChanged, this, into(&W::isBusyMine, &A::isBusyMineChanged));
    connect(&p.recording, &C::spokenOriginalChanged, this,
            into(&W::spokenOriginal, &A::spokenOriginalChanged));
    connect(&p.recording, &C::recordingEnded, this, into(&W::lastRecording, &A::recordingEnded));
    connect(&p.reply, &R::speakingChanged, this, into(&W::isSpeaking, &A::isSpeakingChanged));
    connect(&p.reply, &R::onAirChanged, this, into(&W::isOnAir, &A::isOnAirChanged));
    connect(&p.reply, &R::countdownChanged, this, into(&W::countdown, &A::countdownChanged));
    connect(&p.reply, &R::waitingForChannelChanged, this,
            into(&W::isWaitingForChannel, &A::isWaitingForChannelChanged));
    connect(&p.reply, &R::transmitterCheckChanged, this,
            into(&W::transmitterCheck, &A::transmitterCheckChanged));
    connect(&p.reply, &R::outgoingLangChanged, this, &A::setOutgoingLang);
    connect(&p.reply, &R::outgoingTextChanged, this, &A::setOutgoingText);
    connect(&p.reply, &R::spokenOriginalChanged, this,
            into(&W::spokenOriginal, &A::spokenOriginalChanged));
    connect(&p.reply, &R::backTranslationChanged, this, &A::setBackTranslation);
    connect(&p.reply, &R::transmissionEnded, this,
            into(&W::lastTransmission, &A::transmissionEnded));

    // Said in the status line and in the logbook window's own.
    connect(&p.logbook, &B::statusChanged, this, &A::setStatus);
    connect(&p.logbook, &B::statusChanged, this, into(&W::logbookStatus, &A::logbookStatusChanged));
    connect(&p.logbook, &B::problemChanged, this,
            into(&W::logbookProblem, &A::logbookProblemChanged));
    connect(&p.logbook, &B::resultsChanged, this,
            into(&W::logbookResults, &A::logbookResultsChanged));
    connect(&lists_, &EntryLists::entriesChanged, this, &A::entriesChanged);
    connect(&lists_, &EntryLists::alertsChanged, this, &A::alertsChanged);
    // A clip goes with the last list its entry was in.
    const auto forgetUnlisted = [this] {
        clips_.retain([this](const QUuid& id) { return lists_.withClip(id) != nullptr; });
    };
    connect(&lists_, &EntryLists::entriesChanged, this, forgetUnlisted);
    connect(&lists_, &EntryLists::alertsChanged, this, forgetUnlisted);
}

void AppState::setStatus(const QString& text) {
    publish(&WorkingState::status, text, &AppState::statusChanged);
}

void AppState::setOutgoingText(const QString& text) {
    publish(&WorkingState::outgoingText, text, &AppState::outgoingTextChanged);
    parts_->reply.scheduleBackTranslation();
}

void AppState::setOutgoingLang(const QString& code) {
    publish(&WorkingState::outgoingLang, code, &AppState::outgoingLangChanged);
}

void AppState::setMaydayDetails(const MaydayDetails& details) {
    if (details == state_.mayday) return;
    state_.mayday = details;
    emit maydayDetailsChanged();
}

void AppState::setBackTranslation(const QString& text) {
    // What is assigned is newer than a check still on its way.
    parts_->reply.cancelBackTranslation();
    publish(&WorkingState::backTranslation, text, &AppState::backTranslationChanged);
}

void AppState::show(const WorkingState& s) {
    publish(&W::devices, s.devices, &A::devicesChanged, false);
    publish(&W::level, s.level, &A::levelChanged, false);
    publish(&W::isListening, s.isListening, &A::isListeningChanged, false);
    publish(&W::isRecordingMine, s.isRecordingMine, &A::isRecordingMineChanged, false);
    publish(&W::isBusyMine, s.isBusyMine, &A::isBusyMineChanged, false);
    publish(&W::isSpeaking, s.isSpeaking, &A::isSpeakingChanged, false);
    publish(&W::pending, std::max(s.pending, 0), &A::pendingChanged, false);
    publish(&W::status, s.status, &A::statusChanged, false);
    publish(&W::modelState, s.modelState, &A::modelStateChanged, false);
    publish(&W::discoveredModels, s.discoveredModels, &A::discoveredModelsChanged, false);
    publish(&W::downloadProgress, s.downloadProgress, &A::downloadProgressChanged, false);
    publish(&W::packStatus, s.packStatus, &A::packStatusChanged, false);
    publish(&W::prepConfig, s.prepConfig, &A::prepConfigChanged, false);
    publish(&W::packProgress, s.packProgress, &A::packProgressChanged, false);
    publish(&W::outgoingLang, s.outgoingLang, &A::outgoingLangChanged, false);
    if (s.outgoingText != state_.outgoingText) setOutgoingText(s.outgoingText);
    publish(&W::spokenOriginal, s.spokenOriginal, &A::spokenOriginalChanged, false);
    parts_->reply.cancelBackTranslation();
    publish(&W::backTranslation, s.backTranslation, &A::backTranslationChanged, false);
    setMaydayDetails(s.mayday);
    publish(&W::isWaitingForChannel, s.isWaitingForChannel, &A::isWaitingForChannelChanged, false);
    publish(&W::isOnAir, s.isOnAir, &A::isOnAirChanged, false);
    publish(&W::countdown, s.countdown, &A::countdownChanged, false);
    publish(&W::transmitterCheck, s.transmitterCheck, &A::transmitterCheckChanged, false);
    publish(&W::logbookProblem, s.logbookProblem, &A::logbookProblemChanged, false);
    publish(&W::logbookResults, s.logbookResults, &A::logbookResultsChanged, false);
    publish(&W::logbookStatus, s.logbookStatus, &A::logbookStatusChanged, false);
}

// ---- Settings ----------------------------------------------------------------------------------

void AppState::applyEffect(SettingEffect effect) {
    const Settings& s = settings_;
    switch (effect) {
        case SettingEffect::none:
            break;
        case SettingEffect::packTable:
            if (!detached_) refreshPackStatus();
            break;
        case SettingEffect::segmenter:
            parts_->segmenter.setSensitivityDB(static_cast<float>(s.sensitivity()));
            break;
        case SettingEffect::transmitter:
            publish(&WorkingState::pttProblem, parts_->radio.configure(s.keying()),
                    &AppState::pttProblemChanged, false);
            break;
        case SettingEffect::frontEnd:
            parts_->frontEnd.setEnabled(s.radioFrontEnd());
            parts_->segmenter.setFollowSteadyNoise(s.radioFrontEnd());
            break;
        case SettingEffect::alarms:
            parts_->alarms.update();
            break;
        case SettingEffect::logbook:
            parts_->logbook.setRetentionDays(s.logbookRetention());
            break;
    }
}

// ---- Devices -----------------------------------------------------------------------------------

void AppState::refreshDevices() {
    publish(&WorkingState::devices, AudioDevices::all(), &AppState::devicesChanged);
    setStatus(QStringLiteral("Найдено устройств: %1 входов, %2 выходов")
                  .arg(inputDevices().size())
                  .arg(outputDevices().size()));
}

// ---- Lists -------------------------------------------------------------------------------------

void AppState::addEntry(const Entry& entry) {
    clips_.listed(entry.id);
    // A call whose alert was raised while it was spoken has rung already.
    const bool rang = earlyAlerts_.remove(entry.id);
    lists_.add(entry, !rang);
    if (entry.isAlert() && !rang) parts_->alarms.alertArrived();
    // Answered while the call was still spoken, before the logbook knew of it: it learns now.
    const Entry* listed = lists_.alert(entry.id);
    if (!entry.acknowledged && listed && listed->acknowledged)
        parts_->logbook.acknowledge(*listed, *listed->acknowledged);
}

void AppState::acknowledgeAlert(const QUuid& id) {
    const Entry* waiting = lists_.waitingAlert(id);
    if (!waiting) return;
    Entry entry = *waiting;
    entry.acknowledged = QDateTime::currentDateTime();
    parts_->logbook.acknowledge(entry, *entry.acknowledged);
    lists_.replace(entry);
    parts_->alarms.update();
}

void AppState::acknowledgeAllAlerts() {
    for (const QUuid& id : lists_.waiting()) acknowledgeAlert(id);
}

void AppState::playEntryClip(const QUuid& id) {
    const Entry* entry = lists_.withClip(id);
    if (!entry) return;
    const std::optional<AlertClips::Source> source = clips_.find(id);
    if (source && !source->flac.isEmpty()) {
        parts_->sounds.playClip(ClipCodec::decode(source->flac), Entry::clipRate);
    } else if (source && source->row > 0) {
        parts_->logbook.playClip(source->row);
    } else if (parts_->logbook.isOpen() && entry->logbookKey > 0) {
        setStatus(
            QStringLiteral("Звук этой тревоги ещё записывается в журнал, "
                           "повторите через несколько секунд"));
    } else {
        setStatus(QStringLiteral("Звук этой тревоги не сохранён"));
    }
}

void AppState::clearAlerts() {
    lists_.clearAlerts();
    parts_->alarms.update();
}

void AppState::setAlerts(const QList<Entry>& alerts) {
    lists_.setAlerts(alerts);
    if (!detached_) parts_->alarms.update();
}

// ---- Operations: each belongs to one pipeline --------------------------------------------------

void AppState::toggleListening() {
    if (state_.isListening) settings_.set(Setting::wasListening, false);
    parts_->listening.toggle();
}
void AppState::stopListening() {
    parts_->listening.stop();
}
void AppState::feedRadio(std::vector<float> chunk) {
    parts_->listening.feedExternal(std::move(chunk));
}

LivePassCounts AppState::liveCounts() const {
    return parts_->listening.liveCounts();
}

bool AppState::livePassRunning() const {
    return parts_->listening.livePassRunning();
}

void AppState::toggleMyRecording() {
    parts_->recording.toggle();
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
    return PackManager::requiredPairs(settings_.airLang(), settings_.myTarget());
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
