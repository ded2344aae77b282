#pragma once

// Turns a Marian translation checkpoint in the Hugging Face layout (Helsinki-NLP/opus-mt-*:
// config.json, model.safetensors or pytorch_model.bin, source.spm, target.spm, vocab.json)
// into a language pack the translation engine and the pack store read: a CTranslate2 model
// (int8 weights by default), the two SentencePiece models, the vocabulary, and metadata naming
// where it came from. Everything in the checkpoint is untrusted: sizes, shapes, ids and names
// are checked before use, and failures are ImportError with a Russian message naming the file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/mt_import/checkpoint.h"

namespace quorvane::mt_import {

// The parts of config.json the conversion uses, checked.
struct MarianConfig {
    std::size_t d = 0, encoderLayers = 0, decoderLayers = 0, heads = 0, ffn = 0;
    std::size_t vocab = 0, positions = 0;
    std::size_t pad = 0, eos = 0;
    int activation = 2;  // CTranslate2's activation id
    bool scaleEmbedding = true;
    bool tiedProjection = true;

    // `file` names the file in messages. Throws ImportError.
    static MarianConfig parse(std::string_view json, const std::string& file);
};

enum class WeightsFile { automatic, safetensors, pytorch };

struct ImportOptions {
    bool quantize = true;                          // int8 weights; float32 otherwise
    WeightsFile weights = WeightsFile::automatic;  // automatic: safetensors when present
    std::string fromCode, toCode;                  // ISO 639-1
    std::string repository;  // for the metadata, e.g. Helsinki-NLP/opus-mt-en-ru
};

// Writes the pack into packFolder (created; it must not exist yet). On failure nothing is
// left behind.
void importMarian(const std::string& checkpointFolder, const std::string& packFolder,
                  const ImportOptions& options);

// Zips a pack folder as an .argosmodel archive (one top folder, stored entries) for the pack
// store's install.
void writePackArchive(const std::string& packFolder, const std::string& archivePath,
                      const std::string& topFolder);

}  // namespace quorvane::mt_import
