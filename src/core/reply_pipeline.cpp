#include "core/reply_pipeline.h"

#include <QTimer>

#include <cmath>

#include "adapters/translator.h"
#include "audio/atomic_flag.h"
#include "audio/sound_player.h"
#include "audio/speaker.h"
#include "audio/speaker_error.h"
#include "core/device_choice.h"
#include "core/error_text.h"
#include "core/radio_link.h"
#include "core/settings.h"
#include "core/working_state.h"
#include "language/langs.h"
#include "language/request_templates.h"
#include "language/spoken_form.h"
#include "language/text_language.h"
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
    bool counted = false;                   // the countdown is over
    bool keying = false;                    // key() was asked
    bool stopped = false;                   // the stop button while on air
    std::optional<QDateTime> aired;  // when the speech began to play (UTC); absent: it did not

    Keying keyedBy() const { return keyingOf(radio->transmitter.settings().method); }
    bool keyed() const { return keyedBy() == Keying::program; }
    Transmitter& transmitter() const { return radio->transmitter; }
};

ReplyPipeline::ReplyPipeline(const Settings& settings, const WorkingState& state,
                             Components components, std::function<bool()> channelBusy)
    : settings_(settings), state_(state), parts_(components), channelBusy_(std::move(channelBusy)) {
    channelPoll_.setInterval(channelPollMs);
    connect(&channelPoll_, &QTimer::timeout, this, &ReplyPipeline::checkChannel);
}

ReplyPipeline::~ReplyPipeline() = default;

void ReplyPipeline::shutdown() {
    channelPoll_.stop();
    if (current_) {
        parts_.speaker.stop();
        current_->transmitter().cut();
        current_.reset();  // its guard goes with the last step that holds it
    }
}

// ---- Texts -------------------------------------------------------------------------------------

void ReplyPipeline::scheduleBackTranslation() {
    const quint64 generation = ++backGeneration_;
    const QString text = state_.outgoingText.trimmed();
    const Lang lang = Langs::find(state_.outgoingLang);
    // Russian typed for another voice is translated when it is sent, and checked then: run
    // through the other language's pack now it would only come back garbled.
    if (text.isEmpty() || lang.code == russian().code ||
        TextLanguage::fit(text, lang.code) == TextLanguage::Fit::russian) {
        emit backTranslationChanged(QString());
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
                                   emit backTranslationChanged(result);
                               });
                       });
}

void ReplyPipeline::adoptTranslation(const QString& languageCode, const QString& text) {
    emit outgoingLangChanged(languageCode);
    emit outgoingTextChanged(text);
    maydayComposed_ = false;
}

void ReplyPipeline::composeRequest() {
    const quint64 generation = ++composeGeneration_;
    if (settings_.scenario() == Scenario::mayday) {
        composeMayday(generation);
        return;
    }
    const RequestTemplates::Request request = RequestTemplates::build(
        settings_.scenario(), settings_.text(Setting::requestLang), settings_.fields());
    emit spokenOriginalChanged(QString());
    emit outgoingLangChanged(request.languageCode);
    emit outgoingTextChanged(request.text);
    maydayComposed_ = false;
    emit statusChanged(QStringLiteral("Запрос составлен"));
}

void ReplyPipeline::composeMayday(quint64 generation) {
    const MaydayDetails details = state_.mayday;
    const QString said = details.details.trimmed();
    if (said.isEmpty() ||
        TextLanguage::fit(said, QStringLiteral("en")) == TextLanguage::Fit::fits) {
        placeMayday(details, said, QString());
        return;
    }
    // The skipper's own words about what happened go into the call in English.
    emit statusChanged(QStringLiteral("Перевожу на английский, что случилось…"));
    const Lang english = Langs::find(QStringLiteral("en"));
    parts_.translator.translate(said, russian(), english)
        .then(this, [this, generation, details](QFuture<QString> done) {
            if (generation != composeGeneration_) return;  // composed again meanwhile
            QString english;
            QString failure;
            try {
                english = done.result().trimmed();
            } catch (...) {
                failure = errorText(std::current_exception());
            }
            if (failure.isEmpty() &&
                TextLanguage::fit(english, QStringLiteral("en")) != TextLanguage::Fit::fits) {
                failure = QStringLiteral("перевод вышел не на английском");
            }
            if (!failure.isEmpty()) {
                // A placeholder keeps the call from going out with the details missing.
                placeMayday(details, QStringLiteral("[DETAILS NOT TRANSLATED]"),
                            QStringLiteral("Подробности не переведены (") + failure +
                                QStringLiteral(") — сократите их или уберите"));
                return;
            }
            placeMayday(details, english, QString());
        });
}

void ReplyPipeline::placeMayday(const MaydayDetails& details, const QString& detailsInEnglish,
                                const QString& problem) {
    const RequestTemplates::Request request =
        RequestTemplates::buildMayday(settings_.fields(), details, detailsInEnglish);
    emit spokenOriginalChanged(QString());
    emit outgoingLangChanged(request.languageCode);
    emit outgoingTextChanged(request.text);
    maydayComposed_ = true;
    const QStringList missing = RequestTemplates::missingInMayday(settings_.fields(), details);
    if (!problem.isEmpty()) {
        emit statusChanged(problem);
    } else if (!missing.isEmpty()) {
        emit statusChanged(QStringLiteral("Заполните в форме Mayday: ") +
                           missing.join(QStringLiteral(", ")));
    } else {
        emit statusChanged(
            QStringLiteral("Mayday составлен — проверьте текст и нажмите «Передать в эфир»"));
    }
}

void ReplyPipeline::insertQuickPhrase(const QString& russianPhrase) {
    const Lang target = Langs::find(settings_.text(Setting::myTarget));
    emit spokenOriginalChanged(russianPhrase);
    parts_.translator.translate(russianPhrase, russian(), target)
        .then(this, [this, target](QFuture<QString> done) {
            QString translation;
            try {
                translation = done.result();
            } catch (...) {
                emit statusChanged(errorText(std::current_exception()));
                return;
            }
            emit outgoingLangChanged(target.code);
            emit outgoingTextChanged(translation);
            maydayComposed_ = false;
        });
}

// ---- Transmission ------------------------------------------------------------------------------

int ReplyPipeline::countdownSeconds(double pttDelay) {
    // std::round rounds halves away from zero. Anything beyond an hour is no sensible delay.
    if (!std::isfinite(pttDelay) || std::fabs(pttDelay) > 3600) return 0;
    return static_cast<int>(std::round(pttDelay));
}

ReplyPipeline::Keying ReplyPipeline::keyingOf(PttSettings::Method method) {
    switch (method) {
        case PttSettings::Method::vox:
            return Keying::vox;
        case PttSettings::Method::manual:
            return Keying::manual;
        default:
            return Keying::program;
    }
}

QString ReplyPipeline::countdownText(int secondsLeft, Keying keying) {
    switch (keying) {
        case Keying::vox:
            return QStringLiteral("Передача через %1 с — рация включится сама, по голосу (VOX)")
                .arg(secondsLeft);
        case Keying::manual:
            return QStringLiteral("Нажмите и держите PTT на рации… ") +
                   QString::number(secondsLeft);
        case Keying::program:
            return QStringLiteral("Программа включит передачу через %1 с").arg(secondsLeft);
    }
    return {};
}

QString ReplyPipeline::translatedText() {
    return QStringLiteral("Перевод готов. Проверьте обратный перевод и нажмите «Передать в эфир»");
}

QString ReplyPipeline::cancelledText() {
    return QStringLiteral("Передача отменена");
}

QString ReplyPipeline::doneText(Keying keying) {
    return keying == Keying::manual ? QStringLiteral("Передача завершена — можно отпустить PTT")
                                    : QStringLiteral("Передача завершена");
}

bool ReplyPipeline::outgoingIsMayday(const QString& text) const {
    // Filling in the template's fields keeps it a Mayday; replacing the text by another does not.
    return maydayComposed_ && text.contains(QLatin1String("mayday"), Qt::CaseInsensitive);
}

void ReplyPipeline::speakOutgoing() {
    const QString text = state_.outgoingText.trimmed();
    if (text.isEmpty()) return;
    if (waiting_) {
        // Pressed again while waiting for the channel: the skipper sends now.
        stopWaiting();
        begin();
        return;
    }
    if (state_.isSpeaking) return;
    if (checking_) {
        emit statusChanged(QStringLiteral("Идёт проверка передатчика — подождите полсекунды"));
        return;
    }
    if (text.contains(QLatin1Char('['))) {
        emit statusChanged(
            QStringLiteral("В тексте остались поля в [скобках] — заполните их перед отправкой"));
        parts_.sounds.play(Sound::beep);
        return;
    }
    if (!parts_.radio.current()) {
        // Keying with settings that cannot be used: nothing goes out.
        emit statusChanged(parts_.radio.problem());
        parts_.sounds.play(Sound::beep);
        return;
    }
    if (translating_) return;  // the press before is being translated
    switch (TextLanguage::fit(text, state_.outgoingLang)) {
        case TextLanguage::Fit::fits:
            break;
        case TextLanguage::Fit::russian:
            translateForCheck(text);
            return;
        case TextLanguage::Fit::foreign:
            refuseForeign();
            return;
    }
    send(text);
}

void ReplyPipeline::send(const QString& text) {
    if (channelBusy_() && !outgoingIsMayday(text)) {
        startWaiting();
        return;
    }
    begin();
}

void ReplyPipeline::refuseForeign() {
    emit statusChanged(
        QStringLiteral("Текст написан не на языке озвучки (%1) — не передаю. Напишите его "
                       "по-русски: он будет переведён")
            .arg(Langs::find(state_.outgoingLang).name));
    parts_.sounds.play(Sound::beep);
}

void ReplyPipeline::translateForCheck(const QString& russianText) {
    // Typed in Russian: translated into the radio language as a recording is, the Russian kept
    // as the original. Like a recording's, the translation waits in the box with its
    // back-translation until the skipper presses again: a pack that gets the meaning wrong must
    // not put it on air unseen.
    const Lang target = Langs::find(settings_.text(Setting::myTarget));
    translating_ = true;
    emit statusChanged(
        QStringLiteral("Перевожу ваш текст: %1 → %2…").arg(russian().name, target.name));
    parts_.translator.translate(russianText, russian(), target)
        .then(this, [this, russianText, target](QFuture<QString> done) {
            translating_ = false;
            QString translation;
            try {
                translation = done.result().trimmed();
            } catch (...) {
                emit statusChanged(QStringLiteral("Не передаю: ") +
                                   errorText(std::current_exception()));
                parts_.sounds.play(Sound::beep);
                return;
            }
            if (state_.outgoingText.trimmed() != russianText) {
                emit statusChanged(QStringLiteral(
                    "Текст изменился, пока шёл перевод — нажмите «Передать в эфир» ещё раз"));
                return;
            }
            emit spokenOriginalChanged(russianText);
            emit outgoingLangChanged(target.code);
            emit outgoingTextChanged(translation);
            maydayComposed_ = false;
            if (translation.isEmpty() ||
                TextLanguage::fit(translation, target.code) != TextLanguage::Fit::fits) {
                // The translation did not come out in the radio language.
                refuseForeign();
                return;
            }
            emit statusChanged(translatedText());
        });
}

// ---- Listen-before-talk ------------------------------------------------------------------------

void ReplyPipeline::startWaiting() {
    waiting_ = true;
    askedToSend_ = false;
    waitClock_.start();
    channelPoll_.start();
    emit waitingForChannelChanged(true);
    emit statusChanged(QStringLiteral("Канал занят — жду тишины…"));
}

void ReplyPipeline::checkChannel() {
    if (!waiting_ || askedToSend_) return;
    if (!channelBusy_()) {
        stopWaiting();
        begin();
        return;
    }
    const double limit = settings_.number(Setting::channelWait);
    if (!std::isfinite(limit) || double(waitClock_.elapsed()) >= limit * 1000.0) {
        // Long enough: the skipper decides whether to talk into it.
        askedToSend_ = true;
        channelPoll_.stop();
        // The transmit button reads «Передать сразу» meanwhile.
        emit statusChanged(
            QStringLiteral("Канал занят уже %1 с — «Передать сразу» передаст в занятый "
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
    emit waitingForChannelChanged(false);
}

// ---- Transmission ------------------------------------------------------------------------------

void ReplyPipeline::begin() {
    const QString text = state_.outgoingText.trimmed();
    auto t = std::make_shared<Transmission>();
    t->radio = parts_.radio.current();
    if (text.isEmpty() || !t->radio) {
        if (!t->radio) emit statusChanged(parts_.radio.problem());
        return;
    }
    t->text = text;
    t->lang = Langs::find(state_.outgoingLang);
    t->spokenOriginal = state_.spokenOriginal;
    t->backTranslation = state_.backTranslation;
    current_ = t;
    emit speakingChanged(true);
    parts_.gate.set(true);
    const DeviceChoice output =
        chooseDevice(state_.devices, settings_.text(Setting::outputUID), false);
    if (output.missing) emit statusChanged(missingDeviceText());
    t->device = output.id;

    // Rendered during the countdown, so that the speech is ready the moment the key is down.
    // The voice reads figures and call signs the radio way; the text shown stays as written.
    parts_.speaker
        .render(SpokenForm::forRadio(text, t->lang.code), t->lang.ttsLocale,
                static_cast<float>(settings_.number(Setting::speechRate)),
                t->keyed() ? Speaker::Ending::tight : Speaker::Ending::pause,
                settings_.voiceEngine() == QLatin1String("espeak") ? Speaker::VoiceChoice::espeak
                                                                   : Speaker::VoiceChoice::best)
        .then(this, [this, t](QFuture<Speaker::Speech> done) {
            if (t != current_) return;
            try {
                t->speech = done.result();
            } catch (...) {
                finish(t, TransmissionOutcome::failed,
                       QStringLiteral("Озвучка: ") + errorText(std::current_exception()));
                return;
            }
            keyWhenReady(t);
        });
    countdown(countdownSeconds(settings_.number(Setting::pttDelay)), t);
}

void ReplyPipeline::countdown(int secondsLeft, std::shared_ptr<Transmission> t) {
    if (t != current_) return;
    if (secondsLeft < 1) {
        t->counted = true;
        emit countdownChanged(QString());
        keyWhenReady(t);
        return;
    }
    emit countdownChanged(countdownText(secondsLeft, t->keyedBy()));
    emit statusChanged(countdownText(secondsLeft, t->keyedBy()));
    QTimer::singleShot(countdownStepMs, Qt::PreciseTimer, this,
                       [this, secondsLeft, t] { countdown(secondsLeft - 1, t); });
}

void ReplyPipeline::keyWhenReady(std::shared_ptr<Transmission> t) {
    if (t != current_ || !t->counted || !t->speech || t->keying) return;
    if (t->speech->samples.empty()) return;  // rendering was stopped: finish() is on its way
    t->keying = true;
    emit statusChanged(QStringLiteral("Передаю…"));
    t->guard.emplace(t->transmitter());
    t->transmitter().key().then(this, [this, t](QFuture<void> done) {
        try {
            done.waitForFinished();  // rethrows the keying failure
        } catch (const PttError& e) {
            // Nothing is keyed and nothing is said.
            if (t->stopped) {
                finish(t, TransmissionOutcome::cancelled, cancelledText());
            } else {
                finish(t, TransmissionOutcome::failed, e.description());
            }
            return;
        }
        if (t != current_) {
            t->transmitter().cut();  // ended while the lead-in ran
            return;
        }
        if (t->stopped) {
            // Stopped just as the key went down: the speech never starts.
            t->transmitter().cut();
            finish(t, TransmissionOutcome::cancelled, cancelledText());
            return;
        }
        play(t);
    });
}

void ReplyPipeline::play(std::shared_ptr<Transmission> t) {
    if (t->keyed()) emit onAirChanged(true);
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
            finish(t, TransmissionOutcome::failed, QStringLiteral("Озвучка: ") + errorText(error));
            return;
        }
        played(t);
    });
}

void ReplyPipeline::played(std::shared_ptr<Transmission> t) {
    if (!t->keyed()) {
        // The skipper holds the key: the completion text comes a little after the sound.
        QTimer::singleShot(tailMs, Qt::PreciseTimer, this, [this, t] {
            finish(t, TransmissionOutcome::sent, doneText(t->keyedBy()));
        });
        return;
    }
    t->guard->dismiss();
    t->transmitter().release().then(this, [this, t](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (const PttError& e) {
            finish(t, TransmissionOutcome::failed,
                   e.description());  // still retried in the background
            return;
        }
        finish(t, TransmissionOutcome::sent, doneText(Keying::program));
    });
}

void ReplyPipeline::finish(const std::shared_ptr<Transmission>& t, TransmissionOutcome outcome,
                           const QString& status) {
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
        // A reply translated as it was sent gets its check while it counts down.
        logged.backTranslation =
            t->backTranslation.isEmpty() && state_.outgoingText.trimmed() == t->text
                ? state_.backTranslation
                : t->backTranslation;
        emit sent(logged);
    }
    emit countdownChanged(QString());
    emit statusChanged(status);
    emit onAirChanged(false);
    emit speakingChanged(false);
    parts_.gate.set(state_.isRecordingMine);
    emit transmissionEnded(outcome);
}

void ReplyPipeline::timeLimitReached(std::uint64_t transmitter, const PttError& error) {
    const std::shared_ptr<Transmission> t = current_;
    if (!t || t->radio->serial != transmitter) return;
    // The transmitter is already released; the speech must not go on without it.
    parts_.speaker.stop();
    finish(t, TransmissionOutcome::failed, error.description());
}

void ReplyPipeline::stopSpeaking() {
    if (waiting_) {
        stopWaiting();
        emit statusChanged(cancelledText());
        emit transmissionEnded(TransmissionOutcome::cancelled);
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
    finish(t, TransmissionOutcome::cancelled, cancelledText());
}

void ReplyPipeline::checkTransmitter() {
    // Said in the sheet, where the button is, and in the status line.
    const auto say = [this](const QString& text) {
        emit transmitterCheckChanged(text);
        emit statusChanged(text);
    };
    if (state_.isSpeaking || waiting_ || checking_) {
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
    if (radio->transmitter.settings().method == PttSettings::Method::manual) {
        say(QStringLiteral("Передачу включаете вы сами кнопкой PTT на рации — включать нечего"));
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
        emit onAirChanged(true);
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
                emit onAirChanged(false);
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
