#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "audio/audio_device.h"
#include "core/alert_clips.h"
#include "core/app_options.h"
#include "core/device_choice.h"
#include "core/entry.h"
#include "core/entry_lists.h"
#include "core/live_transcript.h"
#include "core/settings.h"
#include "core/working_state.h"
#include "language/langs.h"
#include "logbook/logbook_entry.h"

namespace quorvane {

class Logbook;
class Segmenter;
class Transcriber;
class Translator;
class Transmitter;

// The one state object of the program: the settings, everything the window shows, and the
// components that do the work (captures, segmenter, transcriber, translator, speaker), which it
// owns for the whole run. The work is done by pipelines (listening, reply, models, packs,
// logbook, alarms) that report through signals; this object composes them and publishes what
// they report.
//
// Threads: an AppState lives on the thread that created it, the Qt main thread, and is used only
// there. Every value is read and written there, and every change signal is emitted there.
// Operations return at once; long work (recognition, translation, speech, loading, downloads)
// runs on the components' own threads and its results come back to the main thread, where they
// become state and status texts. Audio delivery threads never touch the state: they feed the
// segmenter, fill the recording buffer and post small updates (level, pending) to the main
// thread. No operation throws: a failure becomes a Russian text in `status`.
//
// Settings: see Settings. Every assignment has its setting's effect (the pack table after
// airLang and myTarget, the segmenter threshold after sensitivity, a new transmitter after a
// keying setting, the front end after radioFrontEnd, the alarms after alertRepeat, the
// logbook after logbookRetention); a transmission running meanwhile keeps the transmitter it
// keyed.
//
// At the radio: a reply keys the transmitter (pttMethod and the other keying settings) at the
// end of its countdown, waits for a busy channel first (listen-before-talk, up to
// channelWait), and is cut at txLimit; alerts ring every alertRepeat seconds until they are
// acknowledged; everything heard and sent goes into the radio logbook in the data folder.
//
// Lists: `entries` (the transcript, at most 500, oldest first) and `alerts` (uncapped) are
// published both as lists and as list models that insert and remove rows, so views can follow
// them without rebuilding.
class AppState : public QObject {
    Q_OBJECT

  public:
    static constexpr int maxEntries = EntryLists::maxEntries;
    using Options = AppOptions;

    explicit AppState(QObject* parent = nullptr);
    explicit AppState(Options options, QObject* parent = nullptr);
    ~AppState() override;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- Settings ---------------------------------------------------------------------------
    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }

    // ---- Devices ----------------------------------------------------------------------------
    // The devices (working().devices) with input channels / with output channels, in order.
    QList<AudioDevice> inputDevices() const { return devicesFor(state_.devices, true); }
    QList<AudioDevice> outputDevices() const { return devicesFor(state_.devices, false); }
    // Re-reads the device catalogue and reports the counts in `status`.
    void refreshDevices();

    // ---- Transcript and alerts (see EntryLists) ---------------------------------------------
    const QList<Entry>& entries() const { return lists_.entries(); }
    const QList<Entry>& alerts() const { return lists_.alerts(); }
    EntryListModel* entriesModel() { return lists_.entriesModel(); }
    EntryListModel* alertsModel() { return lists_.alertsModel(); }
    // The panes' clear buttons.
    void clearEntries() { lists_.clearEntries(); }
    void clearAlerts();
    // Replace a whole list (a sample state).
    void setEntries(const QList<Entry>& entries) { lists_.setEntries(entries); }
    void setAlerts(const QList<Entry>& alerts);
    // Listed alerts that have not been acknowledged.
    int unacknowledgedAlerts() const { return lists_.unacknowledged(); }
    // The alert row's "Принято": records the time in both lists and the logbook; the alert
    // sound stops when no alert waits any more. Unknown or acknowledged ids do nothing.
    void acknowledgeAlert(const QUuid& id);
    // The keyboard shortcut: every alert that waits.
    void acknowledgeAllAlerts();
    // Plays an entry's audio clip on the default output (never the radio): from memory while
    // the logbook has not written it yet, else read back from the logbook.
    void playEntryClip(const QUuid& id);
    // Where the listed alerts' clips are kept, and how much memory they take.
    const AlertClips& alertClips() const { return clips_; }

    // ---- Working state: written by the operations below, as the pipelines report -----------
    const WorkingState& working() const { return state_; }

    // A whole working state at once (a sample picture, a view under test): what differs is
    // assigned and announced; the pipelines go on from it. The keying problem stays the
    // transmitter's. A back-translation on its way is dropped.
    void show(const WorkingState& state);

    // ---- Operations -------------------------------------------------------------------------
    // Typing in the reply box; reschedules the back-translation (0.9 s after the last change).
    void setOutgoingText(const QString& text);
    // Set before the text it belongs to.
    void setOutgoingLang(const QString& code);
    // The Mayday form's fields; composeRequest() reads them for a Mayday.
    void setMaydayDetails(const MaydayDetails& details);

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
    // Live passes made and left out so far, and whether one is running now.
    LivePassCounts liveCounts() const;
    bool livePassRunning() const;
    const Segmenter& segmenter() const;
    Transcriber& transcriber();
    Translator& translator();
    // The transmitter a reply would key now; null while the keying settings are unusable.
    Transmitter* transmitter();
    Logbook* logbook();  // null when none is kept
    bool channelBusy() const;

  signals:
    void devicesChanged(const QList<quorvane::AudioDevice>& devices);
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
    void maydayDetailsChanged();
    void pttProblemChanged(const QString& text);
    void isWaitingForChannelChanged(bool on);
    void isOnAirChanged(bool on);
    void countdownChanged(const QString& text);
    void transmitterCheckChanged(const QString& text);
    void logbookProblemChanged(const QString& text);
    void logbookResultsChanged();
    void logbookStatusChanged(const QString& text);
    // A recording, a transmission has ended: working().lastRecording, lastTransmission.
    void recordingEnded();
    void transmissionEnded();

  private:
    struct Parts;

    // Connects the pipelines' reports to the published state.
    void connectPipelines();
    // With resumeListening, a start after a run that ended listening listens again once the
    // start-up model is ready (not with Options::externalRadioFeed).
    void resumeListeningOnceReady();
    // Assigns one working value and announces it; `always`: also when it is unchanged (a
    // pipeline's report), otherwise only when it differs.
    template <typename T, typename Signal>
    void publish(T WorkingState::*field, const std::type_identity_t<T>& value, Signal signal,
                 bool always = true);
    // What a setting's assignment changes besides its value; the transmitter effect also
    // updates pttProblem.
    void applyEffect(SettingEffect effect);
    void setStatus(const QString& text);
    void setBackTranslation(const QString& text);
    // Appends a finished entry to the transcript (and to the alerts when it has reasons).
    void addEntry(const Entry& entry);

    const bool detached_;
    Settings settings_;
    WorkingState state_;
    EntryLists lists_;
    QSet<QUuid> earlyAlerts_;  // calls whose alert was raised while they were spoken
    AlertClips clips_;

    std::unique_ptr<Parts> parts_;  // the components and pipelines; declared last, torn down first
};

}  // namespace quorvane
