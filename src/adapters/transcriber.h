#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/serial_worker.h"
#include "base/user_error.h"
#include "engine/whisper/whisper.h"

namespace quorvane {

// The result of one recognition: the cleaned text (never empty), the language code of the
// engine's first result, and how sure the model was of each word of the text (one probability
// per word of WordConfidence::words(text); empty when the engine named no tokens).
struct Transcript {
    QString text;
    QString language;
    std::vector<float> wordProbabilities{};
    bool operator==(const Transcript&) const = default;
};

// Why a load or a recognition failed: a Russian sentence saying what happened. Where the engine
// gave a reason, its own (English) text is the detail and follows in the description.
class TranscriberError : public UserError {
  public:
    enum class Kind {
        noModel,       // the folder holds no ggml-*.bin file
        unreadable,    // the model file cannot be opened or read
        damagedModel,  // the engine refuses the file's content
        outOfMemory,   // not enough memory to load the model or to recognise
        recognition,   // the engine refused to recognise (for example an unknown language)
    };

    // The description is `what`, followed by ": " and `detail` when there is a detail.
    TranscriberError(Kind kind, const QString& what, const QString& detail = {})
        : UserError(detail.isEmpty() ? what : what + QStringLiteral(": ") + detail, detail),
          kind_(kind) {}

    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Turns utterances into text with a Whisper model loaded from a folder, and drops the artefacts
// such models produce on silence and noise.
//
// The transcriber's fields are only touched by its own serial worker thread (a SerialWorker).
// The long engine calls (reading a model, recognising) run outside it, so a recognition that
// arrives during a load finds no model and returns nothing at once, and a load that arrives
// during a recognition lets that recognition finish on the model it started with. Loads read
// their files one at a time in the order they were asked for (on a second SerialWorker), and
// only the latest one installs its model, so the model in use is always the one the last load
// named. Callers may call from any thread; destroying the transcriber waits for the work it has
// started.
//
// The engine computes on the pool the model was loaded with: in the application its one
// compute pool, a budget of cores shared with the translation models (see the loader it gives);
// a model loaded without one computes on nn::ComputePool::shared().
class Transcriber {
  public:
    // Reads a model file; whisper::Model::load unless a caller wants to stand between.
    using ModelLoader = std::function<std::shared_ptr<const whisper::Model>(const std::string&)>;

    explicit Transcriber(ModelLoader loader = {});
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // Loads the first "ggml-*.bin" file (in name order) directly inside `folder`. The future
    // carries TranscriberError when there is none or the file does not load; the transcriber
    // then has no model until a later load succeeds.
    QFuture<void> load(const QString& folder);

    // What a recognition is for.
    enum class Pass {
        final,  // a finished utterance: the model's own window, with temperature fallback
        live,   // a glance at a call still being spoken: the short-utterance window, greedy only
    };

    // Recognises 16 kHz mono samples, in `language` (a Whisper code) or, without one, in the
    // language the engine detects. Nothing when no model is loaded or no usable speech remains;
    // TranscriberError when the engine fails.
    QFuture<std::optional<Transcript>> transcribe(std::vector<float> samples,
                                                  std::optional<QString> language,
                                                  Pass pass = Pass::final);

    // The folder of the last successful load (absent before the first one). Waits for the
    // worker thread, so it is consistent with the loads started before it.
    std::optional<QString> loadedFolder();

    // Raw recognised text with annotations, special tokens and known artefacts removed; empty
    // when nothing usable remains. Pure; safe on any thread.
    static QString clean(const QString& raw);

    // The model file `load` reads from `folder`; throws TranscriberError when there is none.
    static QString modelFile(const QString& folder);

    // How much of the 30 s window the encoder reads.
    enum class Window {
        trimmed,  // the utterance plus a second (the short-utterance path)
        full,     // all 30 s, as Whisper models are trained
    };
    // The window a model file is decoded with. Only the shipped demo model (ggml-demo-*.bin)
    // was trained on trimmed windows; real Whisper models lose 3 to 44 points of word error
    // rate on our held-out radio calls when trimmed (README, real Whisper models).
    static Window windowFor(const QString& modelFile);

    // The decoding options every recognition uses: the engine's, with the given window.
    static whisper::DecodeOptions decodeOptions(const std::optional<QString>& language,
                                                Window window);
    // A live pass's, for `samples` of audio: the short-utterance window whatever the model (it
    // is several times faster, and what it gets wrong the final pass does not inherit), no
    // fallback (a pass that would need one is only a worse guess, soon replaced by the next),
    // and no more tokens than speech of that length could hold: audio cut off mid-call is
    // where models fall into repeating themselves, and a pass must stay short.
    static whisper::DecodeOptions liveOptions(const std::optional<QString>& language,
                                              std::size_t samples);
    static constexpr int liveTokensPerSecond = 8;  // about twice what fast speech needs

  private:
    const ModelLoader loadModel_;

    // Fields, touched only on `worker_`.
    std::shared_ptr<const whisper::Model> pipe_;
    Window window_ = Window::full;  // the window pipe_ decodes with
    std::optional<QString> loadedFolder_;
    std::uint64_t loadsStarted_ = 0;

    SerialWorker worker_;     // the serial executor of the fields above
    SerialWorker loader_;     // loads read their files one after another
    QThreadPool recognizer_;  // recognitions, several at once (radio and skipper)
};

}  // namespace quorvane
