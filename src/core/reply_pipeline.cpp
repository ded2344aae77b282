#include "core/reply_pipeline.h"

#include <QTimer>

#include <cmath>

#include "core/app_parts.h"
#include "audio/sound_span.h"
#include "audio/speaker_error.h"
#include "core/error_text.h"
#include "language/langs.h"
#include "language/request_templates.h"
#include "radio/ptt_error.h"

namespace quorvane {

namespace {

const Lang& russian() {
    static const Lang ru = Langs::find(QStringLiteral("ru"));
    return ru;
}

}  // namespace

// One reply on its way out. Held by the steps of its chain; the chain ends when a step finds
// it is no longer the current transmission.
struct ReplyPipeline::Transmission {
    QString text;
    Lang lang;
    std::optional<quint32> device;
    QString spokenOriginal;   // for the logbook
    QString backTranslation;  // for the logbook
    std::shared_ptr<RadioLink::Handle> radio;
    // Declared after `radio`, so it releases the transmitter before the handle can let it go.
    std::optional<Transmitter::Guard> guard;
    std::optional<Speaker::Speech> speech;  // once rendered
    bool counted = false;  // the countdown is over
    bool keying = false;   // key() was asked
    bool stopped = false;  // the stop button while on air
    std::optional<QDateTime> aired;  // when the speech began to play (UTC); absent: it did not

    bool keyed() const { return radio->transmitter.settings().method != PttSettings::Method::vox; }
    Transmitter& transmitter() const { return radio->transmitter; }
};

ReplyPipeline::ReplyPipeline(AppState& app, AppState::Parts& parts) : app_(app), parts_(parts) {
    channelPoll_.setInterval(channelPollMs);
    connect(&channelPoll_, &QTimer::timeout, this, &ReplyPipeline::checkChannel);
}

ReplyPipeline::~ReplyPipeline() {
    capture_.stop();
}

void ReplyPipeline::shutdown() {
    capture_.stop();
    channelPoll_.stop();
    if (current_) {
        parts_.speaker.stop();
        current_->transmitter().cut();
        current_.reset();  // its guard goes with the last step that holds it
    }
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
    // Only the speech goes to recognition, not the silence around it.
    if (const SampleSpan span = soundSpan(recording); span.size() < recording.size()) {
        recording.erase(recording.begin() + std::ptrdiff_t(span.end), recording.end());
        recording.erase(recording.begin(), recording.begin() + std::ptrdiff_t(span.begin));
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
                    maydayComposed_ = false;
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
    maydayComposed_ = app_.scenario() == Scenario::mayday;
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
            maydayComposed_ = false;
        });
}

// ---- Transmission ------------------------------------------------------------------------------

int ReplyPipeline::countdownSeconds(double pttDelay) {
    // std::round rounds halves away from zero. Anything beyond an hour is no sensible delay.
    if (!std::isfinite(pttDelay) || std::fabs(pttDelay) > 3600) return 0;
    return static_cast<int>(std::round(pttDelay));
}

QString ReplyPipeline::countdownText(int secondsLeft, bool keyed) {
    // With a keyed transmitter the program presses the key itself.
    return keyed ? QStringLiteral("Включаю передачу через %1…").arg(secondsLeft)
                 : QStringLiteral("Нажмите и держите PTT на рации… ") + QString::number(secondsLeft);
}

QString ReplyPipeline::cancelledText() {
    return QStringLiteral("Передача отменена");
}

QString ReplyPipeline::doneText(bool keyed) {
    return keyed ? QStringLiteral("Передача завершена")
                 : QStringLiteral("Передача завершена — можно отпустить PTT");
}

bool ReplyPipeline::outgoingIsMayday(const QString& text) const {
    // Filling in the template's fields keeps it a Mayday; replacing the text by another does not.
    return maydayComposed_ && text.contains(QLatin1String("mayday"), Qt::CaseInsensitive);
}

void ReplyPipeline::speakOutgoing() {
    const QString text = app_.outgoingText().trimmed();
    if (text.isEmpty()) return;
    if (waiting_) {
        // Pressed again while waiting for the channel: the skipper sends now.
        stopWaiting();
        begin();
        return;
    }
    if (app_.isSpeaking()) return;
    if (checking_) {
        app_.setStatus(QStringLiteral("Идёт проверка передатчика — подождите полсекунды"));
        return;
    }
    if (text.contains(QLatin1Char('['))) {
        app_.setStatus(
            QStringLiteral("В тексте остались поля в [скобках] — заполните их перед отправкой"));
        parts_.sounds.play(Sound::beep);
        return;
    }
    if (!parts_.radio.current()) {
        // Keying with settings that cannot be used: nothing goes out.
        app_.setStatus(parts_.radio.problem());
        parts_.sounds.play(Sound::beep);
        return;
    }
    if (app_.channelBusy() && !outgoingIsMayday(text)) {
        startWaiting();
        return;
    }
    begin();
}

// ---- Listen-before-talk ------------------------------------------------------------------------

void ReplyPipeline::startWaiting() {
    waiting_ = true;
    askedToSend_ = false;
    waitClock_.start();
    channelPoll_.start();
    app_.setIsWaitingForChannel(true);
    app_.setStatus(QStringLiteral("Канал занят — жду тишины…"));
}

void ReplyPipeline::checkChannel() {
    if (!waiting_ || askedToSend_) return;
    if (!app_.channelBusy()) {
        stopWaiting();
        begin();
        return;
    }
    const double limit = app_.channelWait();
    if (!std::isfinite(limit) || double(waitClock_.elapsed()) >= limit * 1000.0) {
        // Long enough: the skipper decides whether to talk into it.
        askedToSend_ = true;
        channelPoll_.stop();
        // The transmit button reads «Передать сразу» meanwhile.
        app_.setStatus(QStringLiteral("Канал занят уже %1 с — «Передать сразу» передаст в занятый "
                                      "канал, «Стоп» отменит")
                           .arg(std::isfinite(limit) ? QString::number(limit, 'g', 3)
                                                     : QStringLiteral("долго")));
        parts_.sounds.play(Sound::beep);
    }
}

void ReplyPipeline::stopWaiting() {
    waiting_ = false;
    askedToSend_ = false;
    channelPoll_.stop();
    app_.setIsWaitingForChannel(false);
}

// ---- Transmission ------------------------------------------------------------------------------

void ReplyPipeline::begin() {
    const QString text = app_.outgoingText().trimmed();
    auto t = std::make_shared<Transmission>();
    t->radio = parts_.radio.current();
    if (text.isEmpty() || !t->radio) {
        if (!t->radio) app_.setStatus(parts_.radio.problem());
        return;
    }
    t->text = text;
    t->lang = Langs::find(app_.outgoingLang());
    t->spokenOriginal = app_.spokenOriginal();
    t->backTranslation = app_.backTranslation();
    current_ = t;
    app_.setIsSpeaking(true);
    parts_.gate.set(true);
    t->device = app_.deviceID(app_.outputUID(), false);

    // Rendered during the countdown, so that the speech is ready the moment the key is down.
    parts_.speaker
        .render(text, t->lang.ttsLocale, static_cast<float>(app_.speechRate()),
                t->keyed() ? Speaker::Ending::tight : Speaker::Ending::pause)
        .then(this, [this, t](QFuture<Speaker::Speech> done) {
            if (t != current_) return;
            try {
                t->speech = done.result();
            } catch (...) {
                finish(t, QStringLiteral("Озвучка: ") + errorText(std::current_exception()));
                return;
            }
            keyWhenReady(t);
        });
    countdown(countdownSeconds(app_.pttDelay()), t);
}

void ReplyPipeline::countdown(int secondsLeft, std::shared_ptr<Transmission> t) {
    if (t != current_) return;
    if (secondsLeft < 1) {
        t->counted = true;
        keyWhenReady(t);
        return;
    }
    app_.setStatus(countdownText(secondsLeft, t->keyed()));
    QTimer::singleShot(countdownStepMs, Qt::PreciseTimer, this,
                       [this, secondsLeft, t] { countdown(secondsLeft - 1, t); });
}

void ReplyPipeline::keyWhenReady(std::shared_ptr<Transmission> t) {
    if (t != current_ || !t->counted || !t->speech || t->keying) return;
    if (t->speech->samples.empty()) return;  // rendering was stopped: finish() is on its way
    t->keying = true;
    app_.setStatus(QStringLiteral("Передаю…"));
    t->guard.emplace(t->transmitter());
    t->transmitter().key().then(this, [this, t](QFuture<void> done) {
        try {
            done.waitForFinished();  // rethrows the keying failure
        } catch (const PttError& e) {
            // Nothing is keyed and nothing is said.
            finish(t, t->stopped ? cancelledText() : e.description());
            return;
        }
        if (t != current_) {
            t->transmitter().cut();  // ended while the lead-in ran
            return;
        }
        if (t->stopped) {
            // Stopped just as the key went down: the speech never starts.
            t->transmitter().cut();
            finish(t, cancelledText());
            return;
        }
        play(t);
    });
}

void ReplyPipeline::play(std::shared_ptr<Transmission> t) {
    if (t->keyed()) app_.setIsOnAir(true);
    t->aired = QDateTime::currentDateTimeUtc();
    parts_.speaker.play(*t->speech, t->device).then(this, [this, t](QFuture<void> done) {
        if (t != current_) return;
        try {
            done.waitForFinished();  // rethrows what playing threw
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Only a device lost mid-speech has put some of it on air.
            try {
                std::rethrow_exception(error);
            } catch (const SpeakerError& e) {
                if (e.kind() != SpeakerError::Kind::deviceLost) t->aired.reset();
            } catch (...) {
                t->aired.reset();
            }
            t->transmitter().cut();
            finish(t, QStringLiteral("Озвучка: ") + errorText(error));
            return;
        }
        played(t);
    });
}

void ReplyPipeline::played(std::shared_ptr<Transmission> t) {
    if (!t->keyed()) {
        // The skipper holds the key: the completion text comes a little after the sound.
        QTimer::singleShot(tailMs, Qt::PreciseTimer, this,
                           [this, t] { finish(t, doneText(false)); });
        return;
    }
    t->guard->dismiss();
    t->transmitter().release().then(this, [this, t](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (const PttError& e) {
            finish(t, e.description());  // still retried in the background
            return;
        }
        finish(t, doneText(true));
    });
}

void ReplyPipeline::finish(const std::shared_ptr<Transmission>& t, const QString& status) {
    if (t != current_) return;
    current_.reset();
    t->guard.reset();  // releases, unless the release was already asked for
    if (t->aired) {
        // What went on air, in full or cut short, goes into the logbook.
        LogbookEntry logged;
        logged.time = *t->aired;
        logged.language = t->lang.code;
        logged.original = t->spokenOriginal;
        logged.translation = t->text;
        logged.backTranslation = t->backTranslation;
        parts_.logbook.sent(std::move(logged));
    }
    app_.setStatus(status);
    app_.setIsOnAir(false);
    app_.setIsSpeaking(false);
    parts_.gate.set(app_.isRecordingMine());
}

void ReplyPipeline::timeLimitReached(std::uint64_t transmitter, const PttError& error) {
    const std::shared_ptr<Transmission> t = current_;
    if (!t || t->radio->serial != transmitter) return;
    // The transmitter is already released; the speech must not go on without it.
    parts_.speaker.stop();
    finish(t, error.description());
}

void ReplyPipeline::stopSpeaking() {
    if (waiting_) {
        stopWaiting();
        app_.setStatus(cancelledText());
        return;
    }
    const std::shared_ptr<Transmission> t = current_;
    parts_.speaker.stop();
    if (!t) return;
    if (t->keying) {
        // Keying or on air: the speech ends now and the transmitter is released at once; a
        // speech under way ends the transmission as if it had ended, a lead-in cancels it.
        t->stopped = true;
        t->transmitter().cut();
        return;
    }
    // Before the key: nothing has gone out, nothing will.
    finish(t, cancelledText());
}

void ReplyPipeline::checkTransmitter() {
    // Said in the sheet, where the button is, and in the status line.
    const auto say = [this](const QString& text) {
        app_.setTransmitterCheck(text);
        app_.setStatus(text);
    };
    if (app_.isSpeaking() || waiting_ || checking_) {
        say(QStringLiteral("Проверка передатчика — после окончания передачи"));
        return;
    }
    const std::shared_ptr<RadioLink::Handle> radio = parts_.radio.current();
    if (!radio) {
        say(parts_.radio.problem());
        return;
    }
    if (radio->transmitter.settings().method == PttSettings::Method::vox) {
        say(QStringLiteral("Способ VOX: рация включает передачу сама по звуку — включать нечего"));
        return;
    }
    checking_ = true;
    say(QStringLiteral("Проверка: включаю передатчик…"));
    auto guard = std::make_shared<Transmitter::Guard>(radio->transmitter);
    const auto keyedAt = std::chrono::steady_clock::now();
    radio->transmitter.key().then(this, [this, say, radio, guard, keyedAt](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (const PttError& e) {
            checking_ = false;
            say(e.description());
            return;
        }
        app_.setIsOnAir(true);
        say(QStringLiteral("Проверка: передатчик включён"));
        // Half a second from the key command, the lead-in included.
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - keyedAt);
        const auto left =
            std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(500) - held);
        QTimer::singleShot(left, Qt::PreciseTimer, this, [this, say, radio, guard] {
            guard->dismiss();
            radio->transmitter.cut().then(this, [this, say, radio](QFuture<void> done) {
                checking_ = false;
                app_.setIsOnAir(false);
                try {
                    done.waitForFinished();
                } catch (const PttError& e) {
                    say(e.description());
                    return;
                }
                const QString passed = QStringLiteral(
                    "Проверка прошла: передатчик включился на полсекунды и выключился");
                say(passed);
            });
        });
    });
}

}  // namespace quorvane
