#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "adapters/transcriber.h"
#include "audio/audio_capture.h"
#include "core/entry.h"
#include "core/input_level.h"
#include "core/live_transcript.h"
#include "core/utterance_queue.h"
#include "language/langs.h"

namespace quorvane {

class AtomicFlag;
class ChannelActivity;
class RadioFrontEnd;
class Segmenter;
class Settings;
class Translator;
struct WorkingState;

// Listening to the radio: the radio capture passes the front end and feeds the segmenter
// (unless the gate mutes it), the segmenter's utterances go into a queue, and one worker on the
// main thread turns them into entries one at a time (recognition, translation into Russian,
// alert detection); each entry is logged and shown once the logbook has it. After every chunk
// the channel activity (for listen-before-talk) follows the segmenter. Stopping closes the
// queue; what was already queued is still processed. It reads the settings and the published
// state, and reports through its signals; a finished entry is reported as heard (the logbook
// takes it, then it is shown).
//
// The live transcript. While the segmenter is inside a call (with liveTranscript on), every
// livePassInterval seconds of its audio are recognised again as a whole by a live pass
// (Transcriber::Pass::live); the words two successive passes agree on are confirmed
// (LiveTranscript), and the call is reported in progress with them and the rest of the latest
// pass. A distress phrase among the confirmed words gives the call its alert reasons at once;
// the finished entry (same id) keeps them. A distress phrase among the unconfirmed words raises
// nothing, but brings the next pass of a call without an alert forward to a quarter second of
// new audio. A live pass is left
// out, not put off, whenever anything else is to be done first: a finished utterance queued or
// being processed, the previous live pass still running, or anyone computing on the compute pool.
// So the finished entries come as late as they would without it; only a pass already running when a
// call ends shares the cores with that call's final recognition. The finished entry is made from
// the cut utterance exactly as without live passes.
//
// Threads: everything here runs on the main thread except deliver() and the segmenter's
// callbacks, which run on the capture's thread (or the external feeder's) and only push into
// the queue and post to the main thread.
class ListeningPipeline : public QObject {
    Q_OBJECT
  public:
    // The components it works on; they are used only after construction.
    struct Components {
        const AtomicFlag& gate;  // true: the radio feed is muted
        RadioFrontEnd& frontEnd;
        Segmenter& segmenter;
        ChannelActivity& channel;
        Transcriber& transcriber;
        Translator& translator;
        // Whether anyone computes on the cores recognition uses: live passes are left out then.
        std::function<bool()> computing = {};
    };

    using LiveCounts = LivePassCounts;

    ListeningPipeline(const Settings& settings, const WorkingState& state, Components components,
                      bool externalFeed);
    ~ListeningPipeline() override;

    void toggle();
    void stop();
    void feedExternal(std::vector<float> chunk);
    // Stops the capture and the external feed for good (before the components go).
    void shutdown();
    const LiveCounts& liveCounts() const { return liveCounts_; }
    bool livePassRunning() const { return livePassRunning_; }

  signals:
    void statusChanged(const QString& text);
    void listeningChanged(bool on);
    void levelChanged(double level);
    void pendingChanged(int count);
    // A finished entry with its utterance (16 kHz mono) and the Whisper code of its language.
    void heard(const quorvane::Entry& entry, const QString& languageCode,
               std::shared_ptr<const std::vector<float>> clip);
    // A call still being spoken, as far as it is recognised (Entry::inProgress), again after
    // every pass that changes it. After a stop, a call that raised an alert and will never be
    // finished is reported once more as it stands, no longer in progress.
    void inProgress(const quorvane::Entry& entry);
    // A call reported in progress that gets no finished entry (no usable speech, a failed
    // recognition, too little speech to be cut, or listening stopped).
    void inProgressDropped(const QUuid& id);

  private:
    void start();
    // One chunk from the radio: dropped while the gate is closed, otherwise conditioned by the
    // front end and segmented.
    void deliver(std::vector<float> chunk);
    void captureEnded(quint64 run);
    // The worker: takes the next utterance when none is being processed.
    void drain();
    void process(Utterance utterance);
    void translated(const Transcript& transcript, const Lang& source,
                    std::optional<QString> translation,
                    std::shared_ptr<const std::vector<float>> clip, bool continuesPrevious,
                    std::uint64_t number);
    void utteranceDone(std::uint64_t number, bool entryMade);

    // The live transcript (main thread): a pass is due for call `number` of run `run`.
    void livePassDue(quint64 run, std::uint64_t number, std::vector<float> samples);
    void livePassDone(quint64 run, std::uint64_t number, const std::optional<Transcript>& pass);
    bool finishedWorkWaits() const;
    // The calls up to `number` are settled: their rows are replaced or go.
    void settleLive(std::uint64_t number, bool entryMade);
    // A call cut too short, or cut off by a stop, is over without a finished entry.
    void abandonLive(std::uint64_t number);
    // The feeding thread's part: schedules passes for the call being collected.
    void watchCall();
    void readLiveSettings();

    struct LiveCall {
        QUuid id = QUuid::createUuid();
        QDateTime started = QDateTime::currentDateTime();
        LiveTranscript words;
        QStringList reasons;  // alert reasons seen among its confirmed words
        QString languageName;
        bool shown = false;
        bool over = false;  // ended without an entry (abandonLive)
    };
    std::map<std::uint64_t, LiveCall> live_;  // by utterance number; calls without an entry yet
    std::uint64_t lastCut_ = 0;               // the number of the last utterance queued
    std::uint64_t settled_ = 0;               // calls up to this one have their entry or none
    bool livePassRunning_ = false;
    LiveCounts liveCounts_;
    // Read on the feeding thread.
    std::atomic<bool> liveOn_{true};
    std::atomic<std::size_t> liveStep_{16000};  // samples between passes
    // The call without an alert whose unconfirmed words hold a distress phrase: its next pass
    // comes after quickStep of new audio, so that the phrase is confirmed (or not) without
    // waiting a whole step.
    std::atomic<std::uint64_t> hurry_{0};
    static constexpr std::size_t quickStep = 4000;  // samples (0.25 s)
    // Feeding thread only.
    std::uint64_t watched_ = 0;    // the call being collected, 0 between calls
    std::uint64_t delivered_ = 0;  // the number of the last utterance cut
    std::size_t nextPassAt_ = 0;   // collected samples at which the next pass is due
    std::size_t lastPassAt_ = 0;   // collected samples the last posted pass had
    bool passPosted_ = false;      // a pass was posted for the watched call

    const Settings& settings_;
    const WorkingState& state_;
    const Components parts_;
    const bool externalFeed_;
    AudioCapture capture_;

    std::shared_ptr<UtteranceQueue> queue_;               // the producer end while listening
    std::deque<std::shared_ptr<UtteranceQueue>> worker_;  // queues still to drain, oldest first
    bool processing_ = false;
    // What the call being processed said so far (original, translation): a piece that continues
    // a call cut at the length cap is searched for alerts together with the pieces before it.
    QString callOriginal_, callTranslation_;
    quint64 run_ = 0;                   // one per start; posts of an earlier run are dropped
    std::atomic<quint64> meterRun_{0};  // the run the feeding thread measures for
    InputLevel inputLevel_;             // feeding thread

    std::mutex feedMutex_;  // external feed against start and stop
    bool feeding_ = false;
};

}  // namespace quorvane
