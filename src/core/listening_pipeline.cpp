#include "core/listening_pipeline.h"

#include <QUuid>

#include <algorithm>

#include "adapters/translator.h"
#include "audio/atomic_flag.h"
#include "audio/radio_front_end.h"
#include "audio/segmenter.h"
#include "core/channel_activity.h"
#include "core/device_choice.h"
#include "core/error_text.h"
#include "core/settings.h"
#include "core/utterance_queue.h"
#include "core/working_state.h"
#include "language/alert_detector.h"
#include "language/langs.h"

namespace quorvane {

namespace {

const Lang& russian() {
    static const Lang ru = Langs::find(QStringLiteral("ru"));
    return ru;
}

// The meter shows -60 dB and below as empty, 0 dB as full, linear in between.
float meterValue(float dB) {
    // For example, -30 dB gives 0.5, and the -120 dB of a chunk without a complete frame is
    // clamped to 0.
    return std::clamp((dB + 60.0f) / 60.0f, 0.0f, 1.0f);
}

// The labels of `more` that `reasons` lacks, appended in their order.
void addReasons(QStringList& reasons, const QStringList& more) {
    for (const QString& reason : more) {
        if (!reasons.contains(reason)) reasons << reason;
    }
}

}  // namespace

ListeningPipeline::ListeningPipeline(const Settings& settings, const WorkingState& state,
                                     Components components, bool externalFeed)
    : settings_(settings), state_(state), parts_(components), externalFeed_(externalFeed) {
    readLiveSettings();
    connect(&settings_, &Settings::changed, this, [this](Setting setting) {
        if (setting == Setting::liveTranscript || setting == Setting::livePassInterval)
            readLiveSettings();
    });
}

void ListeningPipeline::readLiveSettings() {
    liveOn_ = settings_.liveTranscript();
    // Four passes a second at most: shorter steps would only be skipped.
    const double seconds = std::max(settings_.livePassInterval(), 0.25);
    liveStep_ = std::size_t(std::lround(std::min(seconds, 60.0) * 16000));
}

ListeningPipeline::~ListeningPipeline() {
    shutdown();
}

void ListeningPipeline::shutdown() {
    capture_.stop();
    // Taking the mutex waits for a feedExternal() chunk in progress; later chunks find feeding_
    // false.
    std::lock_guard lock(feedMutex_);
    feeding_ = false;
}

void ListeningPipeline::toggle() {
    if (state_.isListening) {
        stop();
    } else {
        start();
    }
}

void ListeningPipeline::start() {
    // On Linux there is no per-application microphone permission: a refused device shows up
    // as the capture's start error.
    if (!state_.modelState.isReady()) {
        emit statusChanged(
            QStringLiteral("Сначала загрузите модель распознавания («Модели и языки»)"));
        return;
    }
    auto queue = std::make_shared<UtteranceQueue>();
    queue_ = queue;
    const quint64 run = ++run_;

    Segmenter& segmenter = parts_.segmenter;
    {
        std::lock_guard lock(feedMutex_);
        segmenter.reset();
        inputLevel_.reset();
        parts_.frontEnd.reset();
        parts_.channel.clear();
    }
    {
        std::lock_guard lock(feedMutex_);
        watched_ = 0;
        passPosted_ = false;
    }
    segmenter.onUtterance = [this, queue, &segmenter](std::vector<float> utterance) {
        const std::uint64_t number = segmenter.utterancesBegun();
        delivered_ = number;
        if (!queue->push({std::move(utterance), segmenter.lastUtteranceContinues(), number}))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, number] {
                lastCut_ = std::max(lastCut_, number);
                emit pendingChanged(state_.pending + 1);
                drain();
            },
            Qt::QueuedConnection);
    };
    meterRun_ = run;

    if (externalFeed_) {
        std::lock_guard lock(feedMutex_);
        feeding_ = true;
    } else {
        capture_.onSamples = [this](std::vector<float> chunk) { deliver(std::move(chunk)); };
        capture_.onEnded = [this, run] {
            QMetaObject::invokeMethod(
                this, [this, run] { captureEnded(run); }, Qt::QueuedConnection);
        };
        const DeviceChoice device =
            chooseDevice(state_.devices, settings_.text(Setting::radioInputUID), true);
        if (device.missing) emit statusChanged(missingDeviceText());
        try {
            capture_.start(device.id);
        } catch (...) {
            emit statusChanged(errorText(std::current_exception()));
            queue->close();
            return;
        }
    }
    worker_.push_back(queue);
    emit listeningChanged(true);
    emit statusChanged(QStringLiteral("Слушаю эфир…"));
}

void ListeningPipeline::stop() {
    capture_.stop();
    {
        std::lock_guard lock(feedMutex_);
        feeding_ = false;
    }
    if (queue_) queue_->close();
    queue_.reset();
    parts_.channel.clear();
    ++run_;
    // The call being spoken is dropped with the segmenter's next reset: it gets no entry.
    for (auto it = live_.upper_bound(lastCut_); it != live_.end();) {
        const std::uint64_t number = it->first;
        ++it;
        abandonLive(number);
    }
    emit listeningChanged(false);
    emit levelChanged(0);
    emit statusChanged(QStringLiteral("Прослушивание остановлено"));
    drain();  // lets the worker notice a queue that has ended empty
}

void ListeningPipeline::captureEnded(quint64 run) {
    if (run != run_ || !state_.isListening) return;
    stop();
    emit statusChanged(QStringLiteral("Источник звука отключён — прослушивание остановлено"));
}

void ListeningPipeline::feedExternal(std::vector<float> chunk) {
    std::lock_guard lock(feedMutex_);
    if (feeding_) deliver(std::move(chunk));
}

void ListeningPipeline::deliver(std::vector<float> chunk) {
    if (parts_.gate.get()) {
        // Our own transmission or the skipper's recording: nothing is known of the channel.
        parts_.channel.clear();
        return;
    }
    // The meter shows what comes in, not what the front end makes of it.
    const double value = meterValue(inputLevel_.feed(chunk));
    QMetaObject::invokeMethod(
        this,
        [this, run = meterRun_.load(), value] {
            // A level measured before a stop must not light the meter afterwards.
            if (run == run_ && state_.isListening) emit levelChanged(value);
        },
        Qt::QueuedConnection);
    parts_.frontEnd.process(chunk, chunk);
    parts_.segmenter.feed(chunk);
    parts_.channel.update(parts_.segmenter);
    watchCall();
}

void ListeningPipeline::watchCall() {
    const Segmenter& segmenter = parts_.segmenter;
    const std::uint64_t current = segmenter.inSpeech() ? segmenter.utterancesBegun() : 0;
    if (current != watched_) {
        // The call watched is over; cut, or dropped by the segmenter as too little speech.
        if (watched_ != 0 && passPosted_ && delivered_ != watched_) {
            QMetaObject::invokeMethod(
                this, [this, number = watched_] { abandonLive(number); }, Qt::QueuedConnection);
        }
        watched_ = current;
        passPosted_ = false;
        nextPassAt_ = liveStep_.load();
    }
    if (current == 0 || !liveOn_.load()) return;
    const std::span<const float> heard = segmenter.collected();
    std::uint64_t hurried = current;
    const bool quick = hurry_.load() == current && heard.size() >= lastPassAt_ + quickStep;
    if (heard.size() < nextPassAt_ && !quick) return;
    if (quick) hurry_.compare_exchange_strong(hurried, 0);
    // Passes follow the audio, not the clock: one per step of the call heard so far.
    const std::size_t step = liveStep_.load();
    nextPassAt_ = (heard.size() / step + 1) * step;
    lastPassAt_ = heard.size();
    passPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, run = meterRun_.load(), number = current,
         samples = std::vector<float>(heard.begin(), heard.end())]() mutable {
            livePassDue(run, number, std::move(samples));
        },
        Qt::QueuedConnection);
}

bool ListeningPipeline::finishedWorkWaits() const {
    if (processing_) return true;
    return std::any_of(worker_.begin(), worker_.end(),
                       [](const std::shared_ptr<UtteranceQueue>& q) { return q->size() > 0; });
}

void ListeningPipeline::livePassDue(quint64 run, std::uint64_t number, std::vector<float> samples) {
    if (run != run_ || !state_.isListening || !settings_.liveTranscript()) return;
    if (number <= lastCut_) return;  // cut meanwhile: its final recognition is coming
    if (livePassRunning_ || finishedWorkWaits() || (parts_.computing && parts_.computing())) {
        ++liveCounts_.skipped;
        return;
    }
    ++liveCounts_.started;
    livePassRunning_ = true;
    const QString airLang = settings_.text(Setting::airLang);
    std::optional<QString> language;
    if (airLang != QStringLiteral("auto")) language = airLang;
    parts_.transcriber.transcribe(std::move(samples), language, Transcriber::Pass::live)
        .then(this, [this, run, number](QFuture<std::optional<Transcript>> done) {
            livePassRunning_ = false;
            std::optional<Transcript> pass;
            try {
                pass = done.result();
            } catch (...) {
                return;  // a glance that failed; the final recognition reports its own errors
            }
            livePassDone(run, number, pass);
        });
}

void ListeningPipeline::livePassDone(quint64 run, std::uint64_t number,
                                     const std::optional<Transcript>& pass) {
    // A call still to be finished: being spoken in this run, or cut and awaiting its entry.
    if (number <= settled_ || (run != run_ && number > lastCut_)) return;
    LiveCall& call = live_[number];
    if (call.over) return;
    call.words.addPass(pass ? pass->text : QString());
    if (pass && !pass->language.isEmpty()) call.languageName = Langs::find(pass->language).name;
    // Only confirmed words raise an alert: a guess at the last word may still change.
    addReasons(call.reasons, AlertDetector::detect({call.words.confirmed()}));
    const QString confirmed = call.words.confirmed(), tail = call.words.tail();
    // Hurried only until the call has its alert: further phrases add labels, not urgency.
    if (number > lastCut_ && call.reasons.isEmpty() && !AlertDetector::detect({tail}).isEmpty())
        hurry_ = number;
    if (confirmed.isEmpty() && tail.isEmpty() && !call.shown) return;
    Entry entry;
    entry.id = call.id;
    entry.time = call.started;
    entry.original = confirmed;
    entry.unconfirmed = tail;
    entry.languageName = call.languageName;
    entry.reasons = call.reasons;
    entry.inProgress = true;
    call.shown = true;
    emit inProgress(entry);
}

void ListeningPipeline::abandonLive(std::uint64_t number) {
    // Kept as over until a later call settles, so that a pass still running finds it so.
    LiveCall& over = live_[number];
    if (over.over) return;
    const LiveCall call = over;
    over.over = true;
    if (!call.shown) return;
    if (call.reasons.isEmpty()) {
        emit inProgressDropped(call.id);
        return;
    }
    // An alert once raised is not taken back: it stays with the words that raised it.
    Entry entry;
    entry.id = call.id;
    entry.time = call.started;
    entry.original = call.words.confirmed();
    entry.languageName = call.languageName;
    entry.reasons = call.reasons;
    emit inProgress(entry);
}

void ListeningPipeline::settleLive(std::uint64_t number, bool entryMade) {
    settled_ = std::max(settled_, number);
    while (!live_.empty() && live_.begin()->first <= number) {
        const auto [key, call] = *live_.begin();
        live_.erase(live_.begin());
        if (call.shown && !call.over && !(key == number && entryMade))
            emit inProgressDropped(call.id);
    }
}

void ListeningPipeline::drain() {
    if (processing_) return;
    while (!worker_.empty()) {
        if (std::optional<Utterance> utterance = worker_.front()->take()) {
            processing_ = true;
            process(std::move(*utterance));
            return;
        }
        if (!worker_.front()->ended()) return;  // listening: wait for the next utterance
        worker_.pop_front();
    }
}

void ListeningPipeline::process(Utterance utterance) {
    // A new call; a piece that continues one adds to what it said (whatever became of the
    // pieces before it).
    const bool continues = utterance.continuesPrevious;
    const std::uint64_t number = utterance.number;
    if (!continues) {
        callOriginal_.clear();
        callTranslation_.clear();
    }
    std::vector<float> samples = std::move(utterance.samples);
    const QString airLang = settings_.text(Setting::airLang);
    std::optional<QString> language;
    if (airLang != QStringLiteral("auto")) language = airLang;

    auto clip = std::make_shared<const std::vector<float>>(samples);
    parts_.transcriber.transcribe(std::move(samples), language)
        .then(this,
              [this, language, clip, continues, number](QFuture<std::optional<Transcript>> done) {
                  std::optional<Transcript> transcript;
                  try {
                      transcript = done.result();  // rethrows the error it failed with
                  } catch (...) {
                      emit statusChanged(QStringLiteral("Ошибка распознавания: ") +
                                         errorText(std::current_exception()));
                      utteranceDone(number, false);
                      return;
                  }
                  if (!transcript) {
                      utteranceDone(number, false);
                      return;
                  }
                  const QString code = !transcript->language.isEmpty() ? transcript->language
                                       : language                      ? *language
                                                                       : QStringLiteral("en");
                  const Lang source = Langs::find(code);
                  if (source.code == russian().code) {
                      translated(*transcript, source, std::nullopt, clip, continues, number);
                      return;
                  }
                  parts_.translator.translate(transcript->text, source, russian())
                      .then(this, [this, transcript = *transcript, source, clip, continues,
                                   number](QFuture<QString> done) {
                          std::optional<QString> translation;
                          try {
                              translation = done.result();
                          } catch (...) {
                              emit statusChanged(errorText(std::current_exception()));
                          }
                          translated(transcript, source, translation, clip, continues, number);
                      });
              });
}

void ListeningPipeline::translated(const Transcript& transcript, const Lang& source,
                                   std::optional<QString> translation,
                                   std::shared_ptr<const std::vector<float>> clip,
                                   bool continuesPrevious, std::uint64_t number) {
    Entry entry;
    // The row shown while the call was spoken becomes this entry.
    const auto live = live_.find(number);
    entry.id = live != live_.end() ? live->second.id : QUuid::createUuid();
    entry.time = QDateTime::currentDateTime();
    entry.original = transcript.text;
    entry.wordProbabilities = transcript.wordProbabilities;
    entry.translated = translation;
    entry.languageName = source.name;
    // A call cut at the length cap is searched as a whole: the alert words and the rest of
    // the call may have come in different pieces, and each later piece shows the call's alert.
    const auto join = [continuesPrevious](QString& call, const QString& piece) {
        call = continuesPrevious && !call.isEmpty() ? call + u' ' + piece : piece;
    };
    join(callOriginal_, transcript.text);
    join(callTranslation_, translation.value_or(QString()));
    entry.reasons = AlertDetector::detect({callOriginal_, callTranslation_});
    // An alert raised while the call was spoken stays raised.
    if (live != live_.end()) addReasons(entry.reasons, live->second.reasons);
    // Alerts keep the sound they were heard as, to be played again from their row.
    if (entry.isAlert()) entry.clipSeconds = double(clip->size()) / Entry::clipRate;
    // Shown once logged; an alert also rings then.
    emit heard(entry, source.code, clip);
    utteranceDone(number, true);
}

void ListeningPipeline::utteranceDone(std::uint64_t number, bool entryMade) {
    settleLive(number, entryMade);
    emit pendingChanged(state_.pending - 1);
    processing_ = false;
    drain();
}

}  // namespace quorvane
