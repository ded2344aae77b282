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
    return std::clamp((dB + 60.0f) / 60.0f, 0.0f, 1.0f);
}

}  // namespace

ListeningPipeline::ListeningPipeline(const Settings& settings, const WorkingState& state,
                                     Components components, bool externalFeed)
    : settings_(settings), state_(state), parts_(components), externalFeed_(externalFeed) {}

ListeningPipeline::~ListeningPipeline() {
    shutdown();
}

void ListeningPipeline::shutdown() {
    capture_.stop();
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
    segmenter.onUtterance = [this, queue, &segmenter](std::vector<float> utterance) {
        if (!queue->push({std::move(utterance), segmenter.lastUtteranceContinues()})) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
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
        .then(this, [this, language, clip, continues](QFuture<std::optional<Transcript>> done) {
            std::optional<Transcript> transcript;
            try {
                transcript = done.result();  // rethrows the error it failed with
            } catch (...) {
                emit statusChanged(QStringLiteral("Ошибка распознавания: ") +
                                   errorText(std::current_exception()));
                utteranceDone();
                return;
            }
            if (!transcript) {
                utteranceDone();
                return;
            }
            const QString code = !transcript->language.isEmpty() ? transcript->language
                                 : language                      ? *language
                                                                 : QStringLiteral("en");
            const Lang source = Langs::find(code);
            if (source.code == russian().code) {
                translated(*transcript, source, std::nullopt, clip, continues);
                return;
            }
            parts_.translator.translate(transcript->text, source, russian())
                .then(this, [this, transcript = *transcript, source, clip,
                             continues](QFuture<QString> done) {
                    std::optional<QString> translation;
                    try {
                        translation = done.result();
                    } catch (...) {
                        emit statusChanged(errorText(std::current_exception()));
                    }
                    translated(transcript, source, translation, clip, continues);
                });
        });
}

void ListeningPipeline::translated(const Transcript& transcript, const Lang& source,
                                   std::optional<QString> translation,
                                   std::shared_ptr<const std::vector<float>> clip,
                                   bool continuesPrevious) {
    Entry entry;
    entry.id = QUuid::createUuid();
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
    // Alerts keep the sound they were heard as, to be played again from their row.
    if (entry.isAlert()) entry.clipSeconds = double(clip->size()) / Entry::clipRate;
    // Shown once logged; an alert also rings then.
    emit heard(entry, source.code, clip);
    utteranceDone();
}

void ListeningPipeline::utteranceDone() {
    emit pendingChanged(state_.pending - 1);
    processing_ = false;
    drain();
}

}  // namespace quorvane
