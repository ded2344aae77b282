#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_device.h"
#include "core/entry.h"
#include "core/entry_list_model.h"
#include "core/model_state.h"
#include "core/pack_row.h"
#include "core/settings.h"
#include "core/working_state.h"
#include "language/langs.h"
#include "language/request_templates.h"
#include "logbook/logbook_entry.h"
#include "packs/pack_catalog.h"

namespace quorvane {

class Keyer;
class Logbook;
class Segmenter;
class TerminationSignals;
class Transcriber;
class Translator;
class Transmitter;
struct PttSettings;

// The one state object of the program: the settings, everything the window shows, and the
// components that do the work (captures, segmenter, transcriber, translator, speaker), which it
// owns for the whole run.
//
// Threads: an AppState lives on the thread that created it, the Qt main thread, and is used only
// there. Every property is read and written there, and every change signal is emitted there.
// Operations return at once; long work (recognition, translation, speech, loading, downloads)
// runs on the components' own threads and its results come back to the main thread, where they
// become state and status texts. Audio delivery threads never touch the state: they feed the
// segmenter, fill the recording buffer and post small updates (level, pending) to the main
// thread. No operation throws: a failure becomes a Russian text in `status`.
//
// Settings: keys in QSettings ("Quorvane"/"Quorvane"), read once at construction without any
// effect, and written (then synced) on every assignment through a setter, also when the value
// does not change, together with the setter's effect (pack-status refresh after airLang and
// myTarget, the segmenter threshold after sensitivity, a new transmitter after a keying
// setting, the front end after radioFrontEnd).
//
// At the radio: a reply keys the transmitter (pttMethod and the other keying settings) at the
// end of its countdown, waits for a busy channel first (listen-before-talk, up to
// channelWait), and is cut at txLimit; alerts ring every alertRepeat seconds until they are
// acknowledged; everything heard and sent goes into the radio logbook in the data folder.
//
// Lists: `entries` (the transcript, at most 500, oldest first) and `alerts` (uncapped) are
// published both as properties and as list models that insert and remove rows, so views can
// follow them without rebuilding.
class AppState : public QObject {
    Q_OBJECT

    // Devices.
    Q_PROPERTY(
        QList<quorvane::AudioDevice> devices READ devices WRITE setDevices NOTIFY devicesChanged)
    Q_PROPERTY(QList<quorvane::AudioDevice> inputDevices READ inputDevices NOTIFY devicesChanged)
    Q_PROPERTY(QList<quorvane::AudioDevice> outputDevices READ outputDevices NOTIFY devicesChanged)

    // Settings (persisted).
    Q_PROPERTY(
        QString radioInputUID READ radioInputUID WRITE setRadioInputUID NOTIFY radioInputUIDChanged)
    Q_PROPERTY(QString myMicUID READ myMicUID WRITE setMyMicUID NOTIFY myMicUIDChanged)
    Q_PROPERTY(QString outputUID READ outputUID WRITE setOutputUID NOTIFY outputUIDChanged)
    Q_PROPERTY(QString airLang READ airLang WRITE setAirLang NOTIFY airLangChanged)
    Q_PROPERTY(QString myTarget READ myTarget WRITE setMyTarget NOTIFY myTargetChanged)
    Q_PROPERTY(QString requestLang READ requestLang WRITE setRequestLang NOTIFY requestLangChanged)
    Q_PROPERTY(quorvane::Scenario scenario READ scenario WRITE setScenario NOTIFY scenarioChanged)
    Q_PROPERTY(quorvane::RequestFields fields READ fields WRITE setFields NOTIFY fieldsChanged)
    Q_PROPERTY(double sensitivity READ sensitivity WRITE setSensitivity NOTIFY sensitivityChanged)
    Q_PROPERTY(double pttDelay READ pttDelay WRITE setPttDelay NOTIFY pttDelayChanged)
    Q_PROPERTY(double speechRate READ speechRate WRITE setSpeechRate NOTIFY speechRateChanged)
    Q_PROPERTY(QString modelsRoot READ modelsRoot WRITE setModelsRoot NOTIFY modelsRootChanged)
    Q_PROPERTY(QString modelFolder READ modelFolder WRITE setModelFolder NOTIFY modelFolderChanged)
    Q_PROPERTY(QString pttMethod READ pttMethod WRITE setPttMethod NOTIFY pttMethodChanged)
    Q_PROPERTY(int pttRigModel READ pttRigModel WRITE setPttRigModel NOTIFY pttRigModelChanged)
    Q_PROPERTY(QString pttPort READ pttPort WRITE setPttPort NOTIFY pttPortChanged)
    Q_PROPERTY(QString pttAddress READ pttAddress WRITE setPttAddress NOTIFY pttAddressChanged)
    Q_PROPERTY(double pttLeadIn READ pttLeadIn WRITE setPttLeadIn NOTIFY pttLeadInChanged)
    Q_PROPERTY(double pttTail READ pttTail WRITE setPttTail NOTIFY pttTailChanged)
    Q_PROPERTY(double txLimit READ txLimit WRITE setTxLimit NOTIFY txLimitChanged)
    Q_PROPERTY(double channelWait READ channelWait WRITE setChannelWait NOTIFY channelWaitChanged)
    Q_PROPERTY(double alertRepeat READ alertRepeat WRITE setAlertRepeat NOTIFY alertRepeatChanged)
    Q_PROPERTY(int logbookRetention READ logbookRetention WRITE setLogbookRetention NOTIFY
                   logbookRetentionChanged)
    Q_PROPERTY(bool radioFrontEnd READ radioFrontEnd WRITE setRadioFrontEnd NOTIFY
                   radioFrontEndChanged)
    Q_PROPERTY(QString voiceEngine READ voiceEngine WRITE setVoiceEngine NOTIFY
                   voiceEngineChanged)

    // Working state.
    Q_PROPERTY(QList<quorvane::Entry> entries READ entries WRITE setEntries NOTIFY entriesChanged)
    Q_PROPERTY(QList<quorvane::Entry> alerts READ alerts WRITE setAlerts NOTIFY alertsChanged)
    Q_PROPERTY(int unacknowledgedAlerts READ unacknowledgedAlerts NOTIFY alertsChanged)
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(bool isListening READ isListening WRITE setIsListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool isRecordingMine READ isRecordingMine WRITE setIsRecordingMine NOTIFY
                   isRecordingMineChanged)
    Q_PROPERTY(bool isBusyMine READ isBusyMine WRITE setIsBusyMine NOTIFY isBusyMineChanged)
    Q_PROPERTY(bool isSpeaking READ isSpeaking WRITE setIsSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(int pending READ pending WRITE setPending NOTIFY pendingChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(quorvane::ModelState modelState READ modelState WRITE setModelState NOTIFY
                   modelStateChanged)
    Q_PROPERTY(QStringList discoveredModels READ discoveredModels WRITE setDiscoveredModels NOTIFY
                   discoveredModelsChanged)
    Q_PROPERTY(std::optional<double> downloadProgress READ downloadProgress WRITE
                   setDownloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QList<quorvane::PackRow> packStatus READ packStatus WRITE setPackStatus NOTIFY
                   packStatusChanged)
    Q_PROPERTY(std::optional<quorvane::LangPair> prepConfig READ prepConfig WRITE setPrepConfig
                   NOTIFY prepConfigChanged)
    Q_PROPERTY(std::optional<double> packProgress READ packProgress WRITE setPackProgress NOTIFY
                   packProgressChanged)
    Q_PROPERTY(
        QString outgoingText READ outgoingText WRITE setOutgoingText NOTIFY outgoingTextChanged)
    Q_PROPERTY(
        QString outgoingLang READ outgoingLang WRITE setOutgoingLang NOTIFY outgoingLangChanged)
    Q_PROPERTY(QString spokenOriginal READ spokenOriginal WRITE setSpokenOriginal NOTIFY
                   spokenOriginalChanged)
    Q_PROPERTY(QString backTranslation READ backTranslation WRITE setBackTranslation NOTIFY
                   backTranslationChanged)

    // At the radio.
    Q_PROPERTY(QString pttProblem READ pttProblem NOTIFY pttProblemChanged)
    Q_PROPERTY(bool isWaitingForChannel READ isWaitingForChannel WRITE setIsWaitingForChannel
                   NOTIFY isWaitingForChannelChanged)
    Q_PROPERTY(bool isOnAir READ isOnAir WRITE setIsOnAir NOTIFY isOnAirChanged)
    Q_PROPERTY(QString transmitterCheck READ transmitterCheck WRITE setTransmitterCheck NOTIFY
                   transmitterCheckChanged)
    Q_PROPERTY(QString logbookProblem READ logbookProblem WRITE setLogbookProblem NOTIFY
                   logbookProblemChanged)
    Q_PROPERTY(QList<quorvane::LogbookEntry> logbookResults READ logbookResults WRITE
                   setLogbookResults NOTIFY logbookResultsChanged)

  public:
    static constexpr int maxEntries = 500;

    struct Options {
        // A state for showing, not for working (the snapshot's sample window): the settings
        // store is neither read nor written (every setting keeps its default), and construction
        // starts no device, model or pack work. Operations still work when called.
        bool detached = false;
        // Where installed packs live; default PackStore::defaultRoot().
        std::optional<QString> packsRoot;
        // The catalogue packs are downloaded from; default the shipped one.
        std::optional<PackCatalog> packCatalog;
        // The models shipped with the program; default ModelStore::bundledRoot().
        std::optional<QString> bundledModelsRoot;
        // The packs shipped with the program, behind the user's own; default
        // PackStore::defaultBundledRoot(), an empty text for none.
        std::optional<QString> bundledPacksRoot;
        // Folder of the alert and beep sounds; default SoundPlayer::defaultFolder().
        std::optional<QString> soundsFolder;
        // Threads of the application's one compute pool, shared by recognition and every
        // translation model; 0: the machine's physical cores.
        int computeThreads = 0;
        // Listening takes the radio audio from feedRadio() instead of a sound-server source
        // (benchmarks and long runs that feed recorded audio faster than real time).
        bool externalRadioFeed = false;
        // The process's termination signals: each transmitter is released through them before
        // the process ends on SIGTERM, SIGINT or SIGHUP. None: no such release.
        TerminationSignals* terminations = nullptr;
        // Makes the keyer of each transmitter; default Keyer::make (tests wrap it to watch the
        // radio side).
        std::function<std::unique_ptr<Keyer>(const PttSettings&)> makeKeyer;
        // The start-up model rescan (with its load) and the first pack table; a state that
        // only transmits needs neither.
        bool startUpWork = true;
        // The logbook file; default <GenericDataLocation>/Quorvane/logbook.sqlite. An empty
        // path keeps no logbook. A detached state never keeps one.
        std::optional<QString> logbookPath;
    };

    explicit AppState(QObject* parent = nullptr);
    explicit AppState(Options options, QObject* parent = nullptr);
    ~AppState() override;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- Devices ----------------------------------------------------------------------------
    const QList<AudioDevice>& devices() const { return state_.devices; }
    // The members of `devices` with input channels / with output channels, in its order.
    QList<AudioDevice> inputDevices() const;
    QList<AudioDevice> outputDevices() const;
    // Re-reads the device catalogue and reports the counts in `status`.
    void refreshDevices();

    // ---- Settings ---------------------------------------------------------------------------
    QString radioInputUID() const { return settings_.text(Setting::radioInputUID); }
    QString myMicUID() const { return settings_.text(Setting::myMicUID); }
    QString outputUID() const { return settings_.text(Setting::outputUID); }
    QString airLang() const { return settings_.text(Setting::airLang); }  // a language code or "auto"
    QString myTarget() const { return settings_.text(Setting::myTarget); }
    QString requestLang() const { return settings_.text(Setting::requestLang); }
    Scenario scenario() const { return settings_.scenario(); }
    RequestFields fields() const { return settings_.fields(); }
    double sensitivity() const { return settings_.number(Setting::sensitivity); }  // dB above the noise floor
    double pttDelay() const { return settings_.number(Setting::pttDelay); }        // seconds
    double speechRate() const { return settings_.number(Setting::speechRate); }
    QString modelsRoot() const { return settings_.text(Setting::modelsRoot); }
    QString modelFolder() const { return settings_.text(Setting::modelFolder); }

    void setRadioInputUID(const QString& uid);
    void setMyMicUID(const QString& uid);
    void setOutputUID(const QString& uid);
    void setAirLang(const QString& code);   // then refreshes the pack table
    void setMyTarget(const QString& code);  // then refreshes the pack table
    void setRequestLang(const QString& code);
    void setScenario(Scenario scenario);
    void setFields(const RequestFields& fields);  // saves all three
    void setSensitivity(double dB);               // also sets the segmenter's threshold
    void setPttDelay(double seconds);
    void setSpeechRate(double rate);
    void setModelsRoot(const QString& path);
    void setModelFolder(const QString& path);

    // Keying (see PttSettings for the values): each setter makes a new transmitter; a
    // transmission running meanwhile keeps the one it keyed.
    QString pttMethod() const { return settings_.text(Setting::pttMethod); }  // vox, cat, rts, dtr, cm108, rigctld
    int pttRigModel() const { return settings_.integer(Setting::pttRigModel); }         // Hamlib model number; 0: none
    QString pttPort() const { return settings_.text(Setting::pttPort); }
    QString pttAddress() const { return settings_.text(Setting::pttAddress); }
    double pttLeadIn() const { return settings_.number(Setting::pttLeadIn); }  // seconds
    double pttTail() const { return settings_.number(Setting::pttTail); }      // seconds
    double txLimit() const { return settings_.number(Setting::txLimit); }      // seconds
    void setPttMethod(const QString& method);
    void setPttRigModel(int model);
    void setPttPort(const QString& path);
    void setPttAddress(const QString& hostPort);
    void setPttLeadIn(double seconds);
    void setPttTail(double seconds);
    void setTxLimit(double seconds);
    // Why the keying settings cannot be used now (a Russian text); empty when they can.
    const QString& pttProblem() const { return state_.pttProblem; }

    // Listen-before-talk: how long a reply waits for a busy channel before asking.
    double channelWait() const { return settings_.number(Setting::channelWait); }
    void setChannelWait(double seconds);
    // Seconds between alert sounds while an alert awaits an answer.
    double alertRepeat() const { return settings_.number(Setting::alertRepeat); }
    void setAlertRepeat(double seconds);
    // Days the logbook keeps entries; 0 keeps everything.
    int logbookRetention() const { return settings_.integer(Setting::logbookRetention); }
    void setLogbookRetention(int days);
    // The receive front end (band-pass, noise suppression, slow gain) and, with it, the
    // segmenter's following of steady open-squelch noise.
    bool radioFrontEnd() const { return settings_.flag(Setting::radioFrontEnd); }
    void setRadioFrontEnd(bool on);
    // Which voices speak replies: "auto", the best installed voice of any engine for the
    // language (Festival's for English), or "espeak", espeak-ng's voices only.
    QString voiceEngine() const { return settings_.text(Setting::voiceEngine); }
    void setVoiceEngine(const QString& engine);

    // The default models root: <GenericDataLocation>/Quorvane/Models.
    static QString defaultModelsRoot();
    // The default logbook: <GenericDataLocation>/Quorvane/logbook.sqlite.
    static QString defaultLogbookPath();

    // ---- Transcript and alerts --------------------------------------------------------------
    const QList<Entry>& entries() const { return entriesModel_.entries(); }
    const QList<Entry>& alerts() const { return alertsModel_.entries(); }
    EntryListModel* entriesModel() { return &entriesModel_; }
    EntryListModel* alertsModel() { return &alertsModel_; }
    // The panes' clear buttons.
    void clearEntries();
    void clearAlerts();
    // Replace a whole list (a sample state); entries beyond the cap are dropped from the front.
    void setEntries(const QList<Entry>& entries);
    void setAlerts(const QList<Entry>& alerts);
    // Listed alerts that have not been acknowledged.
    int unacknowledgedAlerts() const;
    // The alert row's "Принято": records the time in both lists and the logbook; the alert
    // sound stops when no alert waits any more. Unknown or acknowledged ids do nothing.
    void acknowledgeAlert(const QUuid& id);
    // The keyboard shortcut: every alert that waits.
    void acknowledgeAllAlerts();
    // Plays an entry's audio clip on the default output (never the radio).
    void playEntryClip(const QUuid& id);

    // ---- Working state ----------------------------------------------------------------------
    // These are written by the operations below; the setters exist for a sample state and
    // always emit.
    // While a reply waits for the channel to clear (listen-before-talk).
    bool isWaitingForChannel() const { return state_.isWaitingForChannel; }
    // While the program holds the transmitter keyed (not with VOX).
    bool isOnAir() const { return state_.isOnAir; }
    // How the last "Проверить" went (a Russian text); empty before the first.
    const QString& transmitterCheck() const { return state_.transmitterCheck; }
    // Why the logbook cannot be written now (a Russian text); empty while it is written.
    const QString& logbookProblem() const { return state_.logbookProblem; }
    // The last logbook search, the newest first.
    const QList<LogbookEntry>& logbookResults() const { return state_.logbookResults; }
    double level() const { return state_.level; }
    bool isListening() const { return state_.isListening; }
    bool isRecordingMine() const { return state_.isRecordingMine; }
    bool isBusyMine() const { return state_.isBusyMine; }
    bool isSpeaking() const { return state_.isSpeaking; }
    int pending() const { return state_.pending; }
    const QString& status() const { return state_.status; }
    const ModelState& modelState() const { return state_.modelState; }
    const QStringList& discoveredModels() const { return state_.discoveredModels; }  // absolute paths
    std::optional<double> downloadProgress() const { return state_.downloadProgress; }
    const QList<PackRow>& packStatus() const { return state_.packStatus; }
    // The pair whose packs are being downloaded and installed; absent when none is.
    const std::optional<LangPair>& prepConfig() const { return state_.prepConfig; }
    // Progress of that preparation, 0 to 1, over all of its downloads; absent when none runs.
    std::optional<double> packProgress() const { return state_.packProgress; }

    void setDevices(const QList<AudioDevice>& devices);
    void setLevel(double level);
    void setIsListening(bool on);
    void setIsRecordingMine(bool on);
    void setIsBusyMine(bool on);
    void setIsSpeaking(bool on);
    void setPending(int count);
    void setStatus(const QString& text);
    void setModelState(const ModelState& state);
    void setDiscoveredModels(const QStringList& folders);
    void setDownloadProgress(std::optional<double> progress);
    void setPackStatus(const QList<PackRow>& rows);
    void setPrepConfig(const std::optional<LangPair>& pair);
    void setPackProgress(std::optional<double> progress);
    void setIsWaitingForChannel(bool on);
    void setIsOnAir(bool on);
    void setTransmitterCheck(const QString& text);
    void setLogbookProblem(const QString& text);
    void setLogbookResults(const QList<LogbookEntry>& results);

    // ---- Reply ------------------------------------------------------------------------------
    const QString& outgoingText() const { return state_.outgoingText; }
    const QString& outgoingLang() const { return state_.outgoingLang; }
    const QString& spokenOriginal() const { return state_.spokenOriginal; }
    const QString& backTranslation() const { return state_.backTranslation; }
    // Typing in the reply box; reschedules the back-translation (0.9 s after the last change).
    void setOutgoingText(const QString& text);
    // Set before the text it belongs to.
    void setOutgoingLang(const QString& code);
    void setSpokenOriginal(const QString& text);
    // Also drops a back-translation still on its way (a sample state sets its own).
    void setBackTranslation(const QString& text);

    // ---- Operations -------------------------------------------------------------------------
    // Listening to the radio (the listen button).
    void toggleListening();
    void stopListening();

    // Recording the skipper (the record button): start, or finish and recognise.
    void toggleMyRecording();

    // The reply box.
    void composeRequest();
    void insertQuickPhrase(const QString& russianPhrase);
    // Counts down the push-to-talk pause, keys the transmitter, then speaks `outgoingText` into
    // the chosen output. While the channel is busy it waits first (a composed Mayday never
    // waits); pressed again while waiting, it sends at once.
    void speakOutgoing();
    // The reply box's stop button: while waiting or counting down, the transmission is
    // cancelled; while speaking, the speech ends at once and the transmission finishes as if
    // it had ended.
    void stopSpeaking();
    // The settings' "Проверить": keys the transmitter for half a second.
    void checkTransmitter();

    // Models.
    void rescanModels(bool autoLoad);
    void loadModel(const QString& folder);
    // The folder the user picked in the window's folder dialog (titled modelsRootDialogTitle(),
    // starting at modelsRoot()); an empty path (dialog cancelled) does nothing.
    void chooseModelsRoot(const QString& folder);
    static QString modelsRootDialogTitle();
    // Downloads a variant of ModelDownload::variants() into modelsRoot and loads it; ignored
    // while a download runs.
    void downloadModel(const QString& variant);
    // Stops a running model download (its part file stays for a later resume).
    void cancelDownload();

    // The radio logbook.
    void searchLogbook(const LogbookQuery& query);  // fills logbookResults
    // Writes the entries of `range` as CSV or as a printable HTML page; the status says how
    // many. The future answers the count or fails with LogbookError.
    QFuture<int> exportLogbook(const QString& file, const LogbookQuery& range, bool html);
    void playLogbookClip(qint64 id);

    // Language packs.
    QList<LangPair> requiredPairs() const;
    // Rebuilds `packStatus` from the installed packs; the future ends once it is assigned.
    QFuture<void> refreshPackStatus();
    // Downloads the missing packs of a pair's route, installs them, then refreshes the table;
    // `prepConfig` names the pair meanwhile. Ignored while another preparation runs.
    void preparePack(const Lang& from, const Lang& to);

    // ---- For tests and diagnostics ------------------------------------------------------------
    // With Options::externalRadioFeed: one chunk of 16 kHz mono radio audio, handled as a chunk
    // from the radio capture (gate, segmenter). From one thread at a time; ignored while not
    // listening.
    void feedRadio(std::vector<float> chunk);
    // Whether the radio feed is muted now.
    bool gate() const;
    const Segmenter& segmenter() const;
    Transcriber& transcriber();
    Translator& translator();
    // The transmitter a reply would key now; null while the keying settings are unusable.
    Transmitter* transmitter();
    Logbook* logbook();  // null when none is kept
    bool channelBusy() const;

  signals:
    void devicesChanged(const QList<quorvane::AudioDevice>& devices);
    void radioInputUIDChanged(const QString& uid);
    void myMicUIDChanged(const QString& uid);
    void outputUIDChanged(const QString& uid);
    void airLangChanged(const QString& code);
    void myTargetChanged(const QString& code);
    void requestLangChanged(const QString& code);
    void scenarioChanged(quorvane::Scenario scenario);
    void fieldsChanged(const quorvane::RequestFields& fields);
    void sensitivityChanged(double dB);
    void pttDelayChanged(double seconds);
    void speechRateChanged(double rate);
    void modelsRootChanged(const QString& path);
    void modelFolderChanged(const QString& path);
    void pttMethodChanged(const QString& method);
    void pttRigModelChanged(int model);
    void pttPortChanged(const QString& path);
    void pttAddressChanged(const QString& hostPort);
    void pttLeadInChanged(double seconds);
    void pttTailChanged(double seconds);
    void txLimitChanged(double seconds);
    void channelWaitChanged(double seconds);
    void alertRepeatChanged(double seconds);
    void logbookRetentionChanged(int days);
    void radioFrontEndChanged(bool on);
    void voiceEngineChanged(const QString& engine);

    void entriesChanged();
    void alertsChanged();
    void levelChanged(double level);
    void isListeningChanged(bool on);
    void isRecordingMineChanged(bool on);
    void isBusyMineChanged(bool on);
    void isSpeakingChanged(bool on);
    void pendingChanged(int count);
    void statusChanged(const QString& text);
    void modelStateChanged(const quorvane::ModelState& state);
    void discoveredModelsChanged(const QStringList& folders);
    void downloadProgressChanged(std::optional<double> progress);
    void packStatusChanged(const QList<quorvane::PackRow>& rows);
    void prepConfigChanged(const std::optional<quorvane::LangPair>& pair);
    void packProgressChanged(std::optional<double> progress);

    void outgoingTextChanged(const QString& text);
    void outgoingLangChanged(const QString& code);
    void spokenOriginalChanged(const QString& text);
    void backTranslationChanged(const QString& text);

    void pttProblemChanged(const QString& text);
    void isWaitingForChannelChanged(bool on);
    void isOnAirChanged(bool on);
    void transmitterCheckChanged(const QString& text);
    void logbookProblemChanged(const QString& text);
    void logbookResultsChanged();

  private:
    struct Parts;

    // Connects the pipelines' reports to the published state.
    void connectPipelines();
    // A setting was assigned: its effect, and its change signal.
    void settingChanged(Setting setting);
    void applyEffect(SettingEffect effect);
    void announce(Setting setting);
    // Appends a finished entry to the transcript (and to the alerts when it has reasons).
    void addEntry(const Entry& entry);
    // Puts a changed entry in place of the one with its id, in both lists.
    void replaceEntry(const Entry& entry);
    // Makes a transmitter for the keying settings now set; updates pttProblem.
    void configureTransmitter();
    QVariantMap keyingSettings() const;
    void applyFrontEnd();

    const bool detached_;
    Settings settings_;
    WorkingState state_;
    EntryListModel entriesModel_;
    EntryListModel alertsModel_;

    std::unique_ptr<Parts> parts_;  // the components and pipelines; declared last, torn down first
};

}  // namespace quorvane
