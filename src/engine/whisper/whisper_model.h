#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/whisper/mel_spectrogram.h"
#include "engine/whisper/model_file.h"
#include "engine/whisper/transformer.h"
#include "engine/whisper/vocabulary.h"
#include "engine/whisper/weights.h"
#include "engine/whisper/whisper.h"

namespace quorvane::whisper {

// The engine behind Model, with its lower layers open for tests and benchmarks.
class WhisperModel final : public Model {
  public:
    WhisperModel(const std::string& path, const LoadOptions& options);

    const ModelInfo& info() const override { return info_; }
    std::vector<Segment> transcribe(std::span<const float> samples,
                                    const DecodeOptions& options) const override;

    const Vocabulary& vocabulary() const { return vocab_; }
    const Transformer& transformer() const { return transformer_; }
    Transformer& transformer() { return transformer_; }
    const ModelFile& file() const { return file_; }
    nn::ComputePool& pool() const { return *pool_; }

    MelSpectrogram mel(std::span<const float> samples) const;
    std::unique_ptr<InferenceState> newState() const;

  private:
    // Buffers of finished calls, reused so that a call does not pay for allocating and
    // faulting in a hundred megabytes; concurrent calls each take their own.
    std::unique_ptr<InferenceState> takeState() const;
    void giveBack(std::unique_ptr<InferenceState> state) const;
    mutable std::mutex statesMutex_;
    mutable std::vector<std::unique_ptr<InferenceState>> spareStates_;

    ModelFile file_;
    Weights weights_;
    Vocabulary vocab_;
    std::shared_ptr<nn::ComputePool> pool_;
    Transformer transformer_;
    ModelInfo info_{};
};

}  // namespace quorvane::whisper
