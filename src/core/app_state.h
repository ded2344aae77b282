#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_device.h"
#include "core/entry.h"
#include "core/entry_list_model.h"
#include "core/model_state.h"
#include "core/pack_row.h"
#include "language/langs.h"
#include "language/request_templates.h"
#include "packs/pack_catalog.h"

namespace quorvane {

class Segmenter;
class Transcriber;
class Translator;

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
// Settings: fifteen keys in QSettings ("Quorvane"/"Quorvane"), read once at construction without
// any effect, and written (then synced) on every assignment through a setter, also when the value
// does not change, together with the setter's effect (pack-status refresh after airLang and
// myTarget, the segmenter threshold after sensitivity).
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

    // Working state.
    Q_PROPERTY(QList<quorvane::Entry> entries READ entries WRITE setEntries NOTIFY entriesChanged)
    Q_PROPERTY(QList<quorvane::Entry> alerts READ alerts WRITE setAlerts NOTIFY alertsChanged)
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
    };

    explicit AppState(QObject* parent = nullptr);
    explicit AppState(Options options, QObject* parent = nullptr);
    ~AppState() override;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- Devices ----------------------------------------------------------------------------
    const QList<AudioDevice>& devices() const { return devices_; }
    // The members of `devices` with input channels / with output channels, in its order.
    QList<AudioDevice> inputDevices() const;
    QList<AudioDevice> outputDevices() const;
    // Re-reads the device catalogue and reports the counts in `status`.
    void refreshDevices();

    // ---- Settings ---------------------------------------------------------------------------
    const QString& radioInputUID() const { return radioInputUID_; }
    const QString& myMicUID() const { return myMicUID_; }
    const QString& outputUID() const { return outputUID_; }
    const QString& airLang() const { return airLang_; }  // a language code or "auto"
    const QString& myTarget() const { return myTarget_; }
    const QString& requestLang() const { return requestLang_; }
    Scenario scenario() const { return scenario_; }
    const RequestFields& fields() const { return fields_; }
    double sensitivity() const { return sensitivity_; }  // dB above the noise floor
    double pttDelay() const { return pttDelay_; }        // seconds
    double speechRate() const { return speechRate_; }
    const QString& modelsRoot() const { return modelsRoot_; }
    const QString& modelFolder() const { return modelFolder_; }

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

    // The default models root: <GenericDataLocation>/Quorvane/Models.
    static QString defaultModelsRoot();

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

    // ---- Working state ----------------------------------------------------------------------
    // These are written by the operations below; the setters exist for a sample state and
    // always emit.
    double level() const { return level_; }
    bool isListening() const { return isListening_; }
    bool isRecordingMine() const { return isRecordingMine_; }
    bool isBusyMine() const { return isBusyMine_; }
    bool isSpeaking() const { return isSpeaking_; }
    int pending() const { return pending_; }
    const QString& status() const { return status_; }
    const ModelState& modelState() const { return modelState_; }
    const QStringList& discoveredModels() const { return discoveredModels_; }  // absolute paths
    std::optional<double> downloadProgress() const { return downloadProgress_; }
    const QList<PackRow>& packStatus() const { return packStatus_; }
    // The pair whose packs are being downloaded and installed; absent when none is.
    const std::optional<LangPair>& prepConfig() const { return prepConfig_; }
    // Progress of that preparation, 0 to 1, over all of its downloads; absent when none runs.
    std::optional<double> packProgress() const { return packProgress_; }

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

    // ---- Reply ------------------------------------------------------------------------------
    const QString& outgoingText() const { return outgoingText_; }
    const QString& outgoingLang() const { return outgoingLang_; }
    const QString& spokenOriginal() const { return spokenOriginal_; }
    const QString& backTranslation() const { return backTranslation_; }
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
    // Counts down the push-to-talk pause, then speaks `outgoingText` into the chosen output.
    void speakOutgoing();
    // The reply box's stop button: ends the speech at once; the transmission then finishes as
    // if the speech had ended (the countdown is not cancelled).
    void stopSpeaking();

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

  private:
    friend class ListeningPipeline;
    friend class ReplyPipeline;
    friend class ModelManager;
    friend class PackManager;
    struct Parts;

    void readSettings();
    void save(const char* key, const QVariant& value);
    // Resolves a stored device UID among the inputs or the outputs present now; absent (the
    // system default) for an empty UID, or with a warning in `status` when it is not present.
    std::optional<quint32> deviceID(const QString& uid, bool input);
    // Appends a finished entry to the transcript (and to the alerts when it has reasons).
    void addEntry(const Entry& entry);

    const bool detached_;

    QList<AudioDevice> devices_;
    QString radioInputUID_;
    QString myMicUID_;
    QString outputUID_;
    QString airLang_ = QStringLiteral("auto");
    QString myTarget_ = QStringLiteral("en");
    QString requestLang_ = QStringLiteral("en");
    Scenario scenario_ = Scenario::enter;
    RequestFields fields_;
    double sensitivity_ = 9;
    double pttDelay_ = 3;
    double speechRate_ = 0.45;
    QString modelsRoot_;
    QString modelFolder_;

    EntryListModel entriesModel_;
    EntryListModel alertsModel_;
    double level_ = 0;
    bool isListening_ = false;
    bool isRecordingMine_ = false;
    bool isBusyMine_ = false;
    bool isSpeaking_ = false;
    int pending_ = 0;
    QString status_;
    ModelState modelState_;
    QStringList discoveredModels_;
    std::optional<double> downloadProgress_;
    QList<PackRow> packStatus_;
    std::optional<LangPair> prepConfig_;
    std::optional<double> packProgress_;
    QString outgoingText_;
    QString outgoingLang_ = QStringLiteral("en");
    QString spokenOriginal_;
    QString backTranslation_;

    std::unique_ptr<Parts> parts_;  // the components and pipelines; declared last, torn down first
};

}  // namespace quorvane
