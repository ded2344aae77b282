#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/nn/mapped_file.h"
#include "engine/nn/tensor_type.h"

namespace quorvane::whisper {

struct HyperParams {
    std::int32_t nVocab, nAudioCtx, nAudioState, nAudioHead, nAudioLayer;
    std::int32_t nTextCtx, nTextState, nTextHead, nTextLayer, nMels, ftype;
};

struct TensorRecord {
    nn::TensorType type;
    int nDims;
    std::array<std::int64_t, 4> ne;  // innermost first; unused extents are 1
    const std::byte* data;
    std::uint64_t bytes;
};

// The parsed container of a ggml Whisper file. Every count, length and extent is checked
// against the file size before it is used; problems are thrown as whisper::Error.
class ModelFile {
  public:
    explicit ModelFile(const std::string& path);

    const HyperParams& hparams() const { return hp_; }
    int filterMels() const { return filterMels_; }
    int filterBins() const { return filterBins_; }
    const std::vector<float>& filters() const { return filters_; }  // filterMels × filterBins
    const std::vector<std::string>& vocabulary() const { return vocab_; }
    const std::map<std::string, TensorRecord>& tensors() const { return tensors_; }
    std::uint64_t fileBytes() const { return file_.size(); }
    const std::string& path() const { return path_; }
    const nn::MappedFile& mapping() const { return file_; }

  private:
    std::string path_;
    nn::MappedFile file_;
    HyperParams hp_{};
    int filterMels_ = 0, filterBins_ = 0;
    std::vector<float> filters_;
    std::vector<std::string> vocab_;
    std::map<std::string, TensorRecord> tensors_;
};

}  // namespace quorvane::whisper
