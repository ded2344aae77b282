/*
 * Ties the engine together: loading a model file, binding its weights, and turning samples into
 * one segment per window that yields text. transcribe() computes the mel spectrogram once for the
 * whole input, then copies each window's frames into an InferenceState and lets a WindowDecoder
 * work on it. Calls share the model's weights and pool, while each holds its own state, borrowed
 * from a small mutex-guarded stock.
 */
#include "engine/whisper/whisper_model.h"

#include "engine/whisper/window_decoder.h"

namespace quorvane::whisper {

namespace {

// Takes a single width from the audio side; bindWeights() has by then enforced the same width on
// the decoder tensors.
Dims dimsOf(const HyperParams& hp) {
    Dims d;
    d.state = hp.nAudioState;
    d.audioHeads = hp.nAudioHead;
    d.textHeads = hp.nTextHead;
    d.mels = hp.nMels;
    d.audioCtx = hp.nAudioCtx;
    d.textCtx = hp.nTextCtx;
    d.vocab = hp.nVocab;
    d.encoderLayers = hp.nAudioLayer;
    d.decoderLayers = hp.nTextLayer;
    return d;
}

// Lets the weights be bound inside the constructor's initializer list. It runs while vocab_ is
// initialized, so weights_ must stay declared before vocab_, and a bad file throws before a pool
// is chosen.
const ModelFile& bound(const ModelFile& file, Weights& w) {
    bindWeights(file, w);
    return file;
}

// Windows start every 30 s; a remainder shorter than 100 ms is not decoded.
constexpr int kMinWindowFrames = 10;

}  // namespace

WhisperModel::WhisperModel(const std::string& path, const LoadOptions& options)
    : file_(path),
      vocab_(bound(file_, weights_).vocabulary(), file_.hparams().nVocab),
      pool_(nn::ComputePool::choose(options.pool, options.threads)),
      transformer_(weights_, dimsOf(file_.hparams()), *pool_) {
    const HyperParams& hp = file_.hparams();
    info_ = {hp.nVocab,   hp.nAudioCtx,          hp.nAudioState,   hp.nAudioHead, hp.nAudioLayer,
             hp.nTextCtx, hp.nTextState,         hp.nTextHead,     hp.nTextLayer, hp.nMels,
             hp.ftype,    vocab_.multilingual(), file_.fileBytes()};
    // Read the weights now, so the first utterance does not wait for the disk.
    file_.mapping().prefetch();
}

MelSpectrogram WhisperModel::mel(std::span<const float> samples) const {
    return computeMel(samples, file_.filters(), file_.hparams().nMels, *pool_);
}

std::unique_ptr<InferenceState> WhisperModel::newState() const {
    return std::make_unique<InferenceState>(transformer_.dims(), pool_->size());
}

std::unique_ptr<InferenceState> WhisperModel::takeState() const {
    {
        // The lock covers only the stock; newState() runs after its release, so a large allocation
        // does not hold up other calls.
        std::lock_guard lock(statesMutex_);
        if (!spareStates_.empty()) {
            auto s = std::move(spareStates_.back());
            spareStates_.pop_back();
            return s;
        }
    }
    return newState();
}

void WhisperModel::giveBack(std::unique_ptr<InferenceState> state) const {
    std::lock_guard lock(statesMutex_);
    // One spare is enough for the usual one-call-at-a-time use; more would only hold memory.
    if (spareStates_.empty()) spareStates_.push_back(std::move(state));
}

std::vector<Segment> WhisperModel::transcribe(std::span<const float> samples,
                                              const DecodeOptions& options) const {
    const WindowDecoder decoder(transformer_, vocab_, options);
    const nn::ComputePool::Seat seat(*pool_);  // this thread computes: one core of the budget
    std::vector<Segment> out;
    // Whole mel frames only: samples short of a full hop at the end are not counted.
    const int contentFrames = static_cast<int>(samples.size() / kHop);
    if (contentFrames < kMinWindowFrames) return out;
    const MelSpectrogram spectrogram = mel(samples);
    auto state = takeState();
    int index = 0;
    // With 65 s of audio, windows start at frames 0, 3000 and 6000. The index counts windows,
    // including those that yield no segment.
    for (int seek = 0; contentFrames - seek >= kMinWindowFrames; seek += kWindowFrames, ++index) {
        const std::size_t audio = std::min<std::size_t>(
            samples.size() - static_cast<std::size_t>(seek) * kHop, kPaddingSamples);
        // Must be set before window() and decode(), which rely on it. A last window of 5 s, 80000
        // samples, when trimmed needs 250 + 50 positions, rounded up to 320, and so receives 640
        // frames.
        state->context = encodedPositions(audio, options.trimAudioContext, info_.nAudioCtx);
        spectrogram.window(seek, 2 * state->context, state->mel.data());
        const WindowOutcome outcome = decoder.decode(*state, index);
        if (auto seg = decoder.segment(outcome)) out.push_back(std::move(*seg));
    }
    // Reached only on success; if decoding throws, the state is freed instead of going back to the
    // stock.
    giveBack(std::move(state));
    return out;
}

std::shared_ptr<Model> Model::load(const std::string& path, const LoadOptions& options) {
    if (options.threads < 0) throw Error("the thread count must not be negative");
    try {
        return std::make_shared<WhisperModel>(path, options);
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        // This handler has to precede the std::exception one, which would otherwise catch
        // bad_alloc and lose the path and the reason.
        throw Error("model file " + path + ": not enough memory to load it");
    } catch (const std::exception& e) {
        // Turns remaining standard exceptions into Error, the one type callers of load() are told
        // to expect.
        throw Error(e.what());
    }
}

}  // namespace quorvane::whisper
