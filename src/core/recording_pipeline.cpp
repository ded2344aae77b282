/*
 * Records the user's speech, recognises it as Russian and translates it into the target language,
 * reporting by signals. toggle() starts or finishes a recording according to the published state.
 * Samples collect in buffer_ under a mutex; finish() takes them out, trims them and hands them to
 * recognise(), which chains transcription and translation. A run number ties the capture's end
 * notice to the recording it belongs to.
 */
#include "core/recording_pipeline.h"

#include "adapters/transcriber.h"
#include "adapters/translator.h"
#include "audio/atomic_flag.h"
#include "audio/sound_span.h"
#include "core/device_choice.h"
#include "core/error_text.h"
#include "core/settings.h"
#include "core/working_state.h"
#include "language/langs.h"

namespace quorvane {

RecordingPipeline::RecordingPipeline(const Settings& settings, const WorkingState& state,
                                     Components components)
    : settings_(settings), state_(state), parts_(components) {}

RecordingPipeline::~RecordingPipeline() {
    capture_.stop();
}

void RecordingPipeline::shutdown() {
    capture_.stop();
}

// ---- Recording ---------------------------------------------------------------------------------

void RecordingPipeline::toggle() {
    if (state_.isRecordingMine) {
        finish();
    } else {
        start();
    }
}

void RecordingPipeline::start() {
    if (!state_.modelState.isReady()) {
        emit statusChanged(
            QStringLiteral("Сначала загрузите модель распознавания («Модели и языки»)"));
        return;
    }
    {
        // Leftovers of an earlier recording must not precede the new speech.
        std::lock_guard lock(bufferMutex_);
        buffer_.clear();
    }
    const quint64 run = ++recordRun_;
    capture_.onSamples = [this](std::vector<float> chunk) {
        std::lock_guard lock(bufferMutex_);
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    };
    // Only posts, so that finish(), which stops the capture, does not run inside the capture's own
    // callback.
    capture_.onEnded = [this, run] {
        QMetaObject::invokeMethod(
            this, [this, run] { captureEnded(run); }, Qt::QueuedConnection);
    };
    const DeviceChoice device =
        chooseDevice(state_.devices, settings_.text(Setting::myMicUID), true);
    if (device.missing) emit statusChanged(missingDeviceText());
    try {
        // The gate and the recording state are set only after this succeeds, so a failed start has
        // nothing to undo.
        capture_.start(device.id);
    } catch (...) {
        emit statusChanged(errorText(std::current_exception()));
        return;
    }
    parts_.gate.set(true);
    emit recordingChanged(true);
    emit statusChanged(QStringLiteral("Говорите по-русски… Нажмите ещё раз, когда закончите"));
}

// A microphone that goes away ends the recording as if the button had been pressed.
void RecordingPipeline::captureEnded(quint64 run) {
    // The notice may still be queued when the button has already ended the recording, or a new one
    // has begun. finish() and start() both raise the number, so an old notice matches neither.
    if (run == recordRun_ && state_.isRecordingMine) finish();
}

void RecordingPipeline::finish() {
    capture_.stop();
    ++recordRun_;
    emit recordingChanged(false);
    // Goes back to what speaking requires rather than simply off, since speech output may be in
    // progress.
    parts_.gate.set(state_.isSpeaking);
    std::vector<float> recording;
    {
        std::lock_guard lock(bufferMutex_);
        // Takes the samples without copying them and leaves the buffer empty, so the lock is held
        // only briefly.
        recording.swap(buffer_);
    }
    // A recording of exactly shortestRecording samples is still too short. Busy has not been
    // announced yet, so there is nothing to take back.
    if (recording.size() <= shortestRecording) {
        emit statusChanged(QStringLiteral("Слишком короткая запись"));
        emit recordingEnded(RecordingOutcome::tooShort);
        return;
    }
    // Only the speech goes to recognition, not the silence around it.
    if (const SampleSpan span = soundSpan(recording); span.size() < recording.size()) {
        // The tail goes first, because erasing the head would shift span.end. With 10 samples and
        // a span from 2 to 7, the first erase leaves 7 samples and the second leaves 5.
        recording.erase(recording.begin() + std::ptrdiff_t(span.end), recording.end());
        recording.erase(recording.begin(), recording.begin() + std::ptrdiff_t(span.begin));
    }
    emit busyChanged(true);
    emit statusChanged(QStringLiteral("Распознаю и перевожу вашу речь…"));
    recognise(std::move(recording));
}

// Each outcome handled below clears busy and then reports one RecordingOutcome; a new exit has to
// do both, or the busy state would stay on.
void RecordingPipeline::recognise(std::vector<float> recording) {
    auto failed = [this](const std::exception_ptr& error) {
        emit statusChanged(QStringLiteral("Ошибка: ") + errorText(error));
        emit busyChanged(false);
        emit recordingEnded(RecordingOutcome::failed);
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
                emit statusChanged(QStringLiteral("Речь не распознана, попробуйте ещё раз"));
                emit busyChanged(false);
                emit recordingEnded(RecordingOutcome::notRecognised);
                return;
            }
            // Published before the translation starts, so the recognised text has been reported
            // even if translating fails.
            emit spokenOriginalChanged(transcript->text);
            // Read after recognition, so a target changed meanwhile still counts. It is then
            // captured, so the translation is reported under the language it was made for, even if
            // the setting changes again.
            const Lang target = Langs::find(settings_.text(Setting::myTarget));
            parts_.translator.translate(transcript->text, Langs::find(QStringLiteral("ru")), target)
                .then(this, [this, failed, target](QFuture<QString> done) {
                    QString translation;
                    try {
                        translation = done.result();
                    } catch (...) {
                        failed(std::current_exception());
                        return;
                    }
                    emit translated(target.code, translation);
                    emit statusChanged(
                        QStringLiteral("Готово. Проверьте текст и нажмите «Передать в эфир»"));
                    emit busyChanged(false);
                    emit recordingEnded(RecordingOutcome::translated);
                });
        });
}

}  // namespace quorvane
