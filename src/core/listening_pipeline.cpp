#include "core/listening_pipeline.h"

#include <QUuid>

#include <algorithm>

#include "core/app_parts.h"
#include "core/error_text.h"
#include "core/utterance_queue.h"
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

ListeningPipeline::ListeningPipeline(AppState& app, AppState::Parts& parts, bool externalFeed)
    : app_(app), parts_(parts), externalFeed_(externalFeed) {}

ListeningPipeline::~ListeningPipeline() {
    shutdown();
}

void ListeningPipeline::shutdown() {
    capture_.stop();
    std::lock_guard lock(feedMutex_);
    feeding_ = false;
}

void ListeningPipeline::toggle() {
    if (app_.isListening()) {
        stop();
    } else {
        start();
    }
}

void ListeningPipeline::start() {
    // On Linux there is no per-application microphone permission: a refused device shows up
    // as the capture's start error.
    if (!app_.modelState().isReady()) {
        app_.setStatus(QStringLiteral("Сначала загрузите модель распознавания («Модели и языки»)"));
        return;
    }
    auto queue = std::make_shared<UtteranceQueue>();
    queue_ = queue;
    const quint64 run = ++run_;

    Segmenter& segmenter = parts_.segmenter;
    {
        std::lock_guard lock(feedMutex_);
        segmenter.reset();
    }
    segmenter.onUtterance = [this, queue](std::vector<float> utterance) {
        if (!queue->push(std::move(utterance))) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                app_.setPending(app_.pending() + 1);
                drain();
            },
            Qt::QueuedConnection);
    };
    segmenter.onLevel = [this, run](float dB) {
        const double value = meterValue(dB);
        QMetaObject::invokeMethod(
            this,
            [this, run, value] {
                // A level measured before a stop must not light the meter afterwards.
                if (run == run_ && app_.isListening()) app_.setLevel(value);
            },
            Qt::QueuedConnection);
    };

    if (externalFeed_) {
        std::lock_guard lock(feedMutex_);
        feeding_ = true;
    } else {
        capture_.onSamples = [this](std::vector<float> chunk) { deliver(chunk); };
        capture_.onEnded = [this, run] {
            QMetaObject::invokeMethod(
                this, [this, run] { captureEnded(run); }, Qt::QueuedConnection);
        };
        const std::optional<quint32> device = app_.deviceID(app_.radioInputUID(), true);
        try {
            capture_.start(device);
        } catch (...) {
            app_.setStatus(errorText(std::current_exception()));
            queue->close();
            return;
        }
    }
    worker_.push_back(queue);
    app_.setIsListening(true);
    app_.setStatus(QStringLiteral("Слушаю эфир…"));
}

void ListeningPipeline::stop() {
    capture_.stop();
    {
        std::lock_guard lock(feedMutex_);
        feeding_ = false;
    }
    if (queue_) queue_->close();
    queue_.reset();
    ++run_;
    app_.setIsListening(false);
    app_.setLevel(0);
    app_.setStatus(QStringLiteral("Прослушивание остановлено"));
    drain();  // lets the worker notice a queue that has ended empty
}

void ListeningPipeline::captureEnded(quint64 run) {
    if (run != run_ || !app_.isListening()) return;
    stop();
    app_.setStatus(QStringLiteral("Источник звука отключён — прослушивание остановлено"));
}

void ListeningPipeline::feedExternal(std::vector<float> chunk) {
    std::lock_guard lock(feedMutex_);
    if (feeding_) deliver(chunk);
}

void ListeningPipeline::deliver(std::span<const float> chunk) {
    if (parts_.gate.get()) return;
    parts_.segmenter.feed(chunk);
}

void ListeningPipeline::drain() {
    if (processing_) return;
    while (!worker_.empty()) {
        if (std::optional<std::vector<float>> utterance = worker_.front()->take()) {
            processing_ = true;
            process(std::move(*utterance));
            return;
        }
        if (!worker_.front()->ended()) return;  // listening: wait for the next utterance
        worker_.pop_front();
    }
}

void ListeningPipeline::process(std::vector<float> samples) {
    const QString airLang = app_.airLang();
    std::optional<QString> language;
    if (airLang != QStringLiteral("auto")) language = airLang;

    parts_.transcriber.transcribe(std::move(samples), language)
        .then(this, [this, language](QFuture<std::optional<Transcript>> done) {
            std::optional<Transcript> transcript;
            try {
                transcript = done.result();  // rethrows the error it failed with
            } catch (...) {
                app_.setStatus(QStringLiteral("Ошибка распознавания: ") +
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
                translated(*transcript, source, std::nullopt);
                return;
            }
            parts_.translator.translate(transcript->text, source, russian())
                .then(this, [this, transcript = *transcript, source](QFuture<QString> done) {
                    std::optional<QString> translation;
                    try {
                        translation = done.result();
                    } catch (...) {
                        app_.setStatus(errorText(std::current_exception()));
                    }
                    translated(transcript, source, translation);
                });
        });
}

void ListeningPipeline::translated(const Transcript& transcript, const Lang& source,
                                   std::optional<QString> translation) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.time = QDateTime::currentDateTime();
    entry.original = transcript.text;
    entry.translated = translation;
    entry.languageName = source.name;
    entry.reasons = AlertDetector::detect({transcript.text, translation.value_or(QString())});
    app_.addEntry(entry);
    if (!entry.reasons.isEmpty()) parts_.sounds.play(Sound::alert);
    utteranceDone();
}

void ListeningPipeline::utteranceDone() {
    app_.setPending(app_.pending() - 1);
    processing_ = false;
    drain();
}

}  // namespace quorvane
