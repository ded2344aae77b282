#include "core/reply_pipeline.h"

#include <QTimer>

#include <cmath>

#include "core/app_parts.h"
#include "core/error_text.h"
#include "language/langs.h"
#include "language/request_templates.h"

namespace quorvane {

namespace {

const Lang& russian() {
    static const Lang ru = Langs::find(QStringLiteral("ru"));
    return ru;
}

}  // namespace

ReplyPipeline::ReplyPipeline(AppState& app, AppState::Parts& parts) : app_(app), parts_(parts) {}

ReplyPipeline::~ReplyPipeline() {
    capture_.stop();
}

// ---- Recording ---------------------------------------------------------------------------------

void ReplyPipeline::toggleRecording() {
    if (app_.isRecordingMine()) {
        finishRecording();
    } else {
        startRecording();
    }
}

void ReplyPipeline::startRecording() {
    if (!app_.modelState().isReady()) {
        app_.setStatus(QStringLiteral("Сначала загрузите модель распознавания («Модели и языки»)"));
        return;
    }
    {
        std::lock_guard lock(bufferMutex_);
        buffer_.clear();
    }
    const quint64 run = ++recordRun_;
    capture_.onSamples = [this](std::vector<float> chunk) {
        std::lock_guard lock(bufferMutex_);
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    };
    capture_.onEnded = [this, run] {
        QMetaObject::invokeMethod(
            this, [this, run] { captureEnded(run); }, Qt::QueuedConnection);
    };
    const std::optional<quint32> device = app_.deviceID(app_.myMicUID(), true);
    try {
        capture_.start(device);
    } catch (...) {
        app_.setStatus(errorText(std::current_exception()));
        return;
    }
    parts_.gate.set(true);
    app_.setIsRecordingMine(true);
    app_.setStatus(QStringLiteral("Говорите по-русски… Нажмите ещё раз, когда закончите"));
}

// A microphone that goes away ends the recording as if the button had been pressed.
void ReplyPipeline::captureEnded(quint64 run) {
    if (run == recordRun_ && app_.isRecordingMine()) finishRecording();
}

void ReplyPipeline::finishRecording() {
    capture_.stop();
    ++recordRun_;
    app_.setIsRecordingMine(false);
    parts_.gate.set(app_.isSpeaking());
    std::vector<float> recording;
    {
        std::lock_guard lock(bufferMutex_);
        recording.swap(buffer_);
    }
    if (recording.size() <= shortestRecording) {
        app_.setStatus(QStringLiteral("Слишком короткая запись"));
        return;
    }
    app_.setIsBusyMine(true);
    app_.setStatus(QStringLiteral("Распознаю и перевожу вашу речь…"));
    recognise(std::move(recording));
}

void ReplyPipeline::recognise(std::vector<float> recording) {
    auto failed = [this](const std::exception_ptr& error) {
        app_.setStatus(QStringLiteral("Ошибка: ") + errorText(error));
        app_.setIsBusyMine(false);
    };
    parts_.transcriber.transcribe(std::move(recording), QStringLiteral("ru"))
        .then(this, [this, failed](QFuture<std::optional<Transcript>> done) {
            std::optional<Transcript> transcript;
            try {
                transcript = done.result();  // rethrows the error it failed with
            } catch (...) {
                failed(std::current_exception());
                return;
            }
            if (!transcript) {
                app_.setStatus(QStringLiteral("Речь не распознана, попробуйте ещё раз"));
                app_.setIsBusyMine(false);
                return;
            }
            app_.setSpokenOriginal(transcript->text);
            const Lang target = Langs::find(app_.myTarget());
            parts_.translator.translate(transcript->text, russian(), target)
                .then(this, [this, failed, target](QFuture<QString> done) {
                    QString translation;
                    try {
                        translation = done.result();
                    } catch (...) {
                        failed(std::current_exception());
                        return;
                    }
                    app_.setOutgoingLang(target.code);
                    app_.setOutgoingText(translation);
                    app_.setStatus(
                        QStringLiteral("Готово. Проверьте текст и нажмите «Прослушать»"));
                    app_.setIsBusyMine(false);
                });
        });
}

// ---- Texts -------------------------------------------------------------------------------------

void ReplyPipeline::scheduleBackTranslation() {
    const quint64 generation = ++backGeneration_;
    const QString text = app_.outgoingText().trimmed();
    const Lang lang = Langs::find(app_.outgoingLang());
    if (text.isEmpty() || lang.code == russian().code) {
        app_.setBackTranslation(QString());
        return;
    }
    QTimer::singleShot(backTranslationDelayMs, Qt::PreciseTimer, this,
                       [this, generation, text, lang] {
                           if (generation != backGeneration_) return;
                           parts_.translator.translate(text, lang, russian())
                               .then(this, [this, generation](QFuture<QString> done) {
                                   if (generation != backGeneration_) return;
                                   QString result;
                                   try {
                                       result = done.result();
                                   } catch (...) {
                                       // A failed check shows nothing.
                                   }
                                   app_.setBackTranslation(result);
                               });
                       });
}

void ReplyPipeline::composeRequest() {
    const RequestTemplates::Request request =
        RequestTemplates::build(app_.scenario(), app_.requestLang(), app_.fields());
    app_.setSpokenOriginal(QString());
    app_.setOutgoingLang(request.languageCode);
    app_.setOutgoingText(request.text);
    app_.setStatus(
        app_.scenario() == Scenario::mayday
            ? QStringLiteral("Заполните [ПОЗИЦИЯ], [ЧТО СЛУЧИЛОСЬ], [ЧИСЛО] людей в тексте")
            : QStringLiteral("Запрос составлен"));
}

void ReplyPipeline::insertQuickPhrase(const QString& russianPhrase) {
    const Lang target = Langs::find(app_.myTarget());
    app_.setSpokenOriginal(russianPhrase);
    parts_.translator.translate(russianPhrase, russian(), target)
        .then(this, [this, target](QFuture<QString> done) {
            QString translation;
            try {
                translation = done.result();
            } catch (...) {
                app_.setStatus(errorText(std::current_exception()));
                return;
            }
            app_.setOutgoingLang(target.code);
            app_.setOutgoingText(translation);
        });
}

// ---- Transmission ------------------------------------------------------------------------------

int ReplyPipeline::countdownSeconds(double pttDelay) {
    // std::round rounds halves away from zero. Anything beyond an hour is no sensible delay.
    if (!std::isfinite(pttDelay) || std::fabs(pttDelay) > 3600) return 0;
    return static_cast<int>(std::round(pttDelay));
}

void ReplyPipeline::speakOutgoing() {
    const QString text = app_.outgoingText().trimmed();
    if (text.isEmpty() || app_.isSpeaking()) return;
    if (text.contains(QLatin1Char('['))) {
        app_.setStatus(
            QStringLiteral("В тексте остались поля в [скобках] — заполните их перед отправкой"));
        parts_.sounds.play(Sound::beep);
        return;
    }
    app_.setIsSpeaking(true);
    parts_.gate.set(true);
    const Lang lang = Langs::find(app_.outgoingLang());
    const std::optional<quint32> device = app_.deviceID(app_.outputUID(), false);
    countdown(countdownSeconds(app_.pttDelay()), text, lang, device);
}

void ReplyPipeline::countdown(int secondsLeft, const QString& text, const Lang& lang,
                              std::optional<quint32> device) {
    if (secondsLeft < 1) {
        transmit(text, lang, device);
        return;
    }
    app_.setStatus(QStringLiteral("Нажмите и держите PTT на рации… ") +
                   QString::number(secondsLeft));
    QTimer::singleShot(countdownStepMs, Qt::PreciseTimer, this,
                       [this, secondsLeft, text, lang, device] {
                           countdown(secondsLeft - 1, text, lang, device);
                       });
}

void ReplyPipeline::transmit(const QString& text, const Lang& lang, std::optional<quint32> device) {
    app_.setStatus(QStringLiteral("Передаю…"));
    parts_.speaker.speak(text, lang.ttsLocale, device, static_cast<float>(app_.speechRate()))
        .then(this, [this](QFuture<void> done) {
            try {
                done.waitForFinished();  // rethrows what speak threw
            } catch (...) {
                app_.setStatus(QStringLiteral("Озвучка: ") + errorText(std::current_exception()));
                endTransmission();
                return;
            }
            QTimer::singleShot(tailMs, Qt::PreciseTimer, this, [this] {
                app_.setStatus(QStringLiteral("Передача завершена — можно отпустить PTT"));
                endTransmission();
            });
        });
}

void ReplyPipeline::endTransmission() {
    app_.setIsSpeaking(false);
    parts_.gate.set(app_.isRecordingMine());
}

void ReplyPipeline::stopSpeaking() {
    parts_.speaker.stop();
}

}  // namespace quorvane
