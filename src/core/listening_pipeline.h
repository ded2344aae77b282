#pragma once

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "adapters/transcriber.h"
#include "audio/audio_capture.h"
#include "core/entry.h"
#include "core/input_level.h"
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
    };

    ListeningPipeline(const Settings& settings, const WorkingState& state, Components components,
                      bool externalFeed);
    ~ListeningPipeline() override;

    void toggle();
    void stop();
    void feedExternal(std::vector<float> chunk);
    // Stops the capture and the external feed for good (before the components go).
    void shutdown();

  signals:
    void statusChanged(const QString& text);
    void listeningChanged(bool on);
    void levelChanged(double level);
    void pendingChanged(int count);
    // A finished entry with its utterance (16 kHz mono) and the Whisper code of its language.
    void heard(const quorvane::Entry& entry, const QString& languageCode,
               std::shared_ptr<const std::vector<float>> clip);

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
                    std::shared_ptr<const std::vector<float>> clip, bool continuesPrevious);
    void utteranceDone();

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
