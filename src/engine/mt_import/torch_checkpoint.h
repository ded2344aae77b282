#pragma once

// Reader of the weights file PyTorch writes with torch.save (pytorch_model.bin): a ZIP archive
// of one folder holding data.pkl, a pickle of the state dict, and data/<key>, the raw bytes of
// each storage; or the format from before PyTorch 1.6, pickles and storages one after another. The
// pickle is never run: a small interpreter accepts only the opcodes and the handful of globals a
// plain tensor state dict is made of (an ordered dictionary, the tensor rebuild function, float
// storage types) and refuses everything else before it is called, so a hostile file can neither
// execute code nor build arbitrary objects. Every zip entry, offset, size, shape and stride is
// checked against the data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/mt_import/checkpoint.h"

namespace quorvane::mt_import {

// What the pickle says about one tensor; the bytes come from the storage entry.
struct PickledTensor {
    std::string name;
    WeightType type = WeightType::float32;
    bool weight = true;  // false: an integer or boolean buffer, left out of the checkpoint
    std::string storageKey;
    std::size_t storageItemBytes = 4;
    std::uint64_t storageElements = 0;  // of the whole storage
    std::uint64_t offset = 0;           // in elements
    std::vector<std::size_t> shape;
    std::vector<std::uint64_t> stride;
};

// Interprets a state-dict pickle. `file` names the file in messages. Throws ImportError.
std::vector<PickledTensor> readStateDictPickle(std::span<const std::byte> pickle,
                                               const std::string& file);

// Limits beyond which a file is refused rather than allocated for.
struct TorchLimits {
    std::uint64_t maxPickleBytes = 64ull << 20;
    std::uint64_t maxEntries = 100000;
    std::uint64_t maxTotalBytes = 8ull << 30;
};

// Reads a whole torch.save file, in either format. Throws ImportError.
Checkpoint readTorchCheckpoint(const std::string& path, const TorchLimits& limits = {});
Checkpoint readTorchCheckpoint(std::span<const std::byte> archive, const std::string& file,
                               const TorchLimits& limits = {});

}  // namespace quorvane::mt_import
