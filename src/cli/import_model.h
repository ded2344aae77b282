#pragma once

#include <QString>

namespace quorvane::ImportModel {

// Imports a transformers-layout Whisper folder already on disk into the user's models folder
// (the "modelsRoot" setting, else the default one) as <modelsRoot>/whisper-<name>-<type>/
// ggml-<name>-<type>.bin. Prints rising whole percentages ("37%"), one a line, then
// "IMPORTED: <file>" and returns 0; or prints "ERROR: <reason>" and returns 1. `type` is f16,
// q8_0, q5_0 or f32 (empty: f16).
int run(const QString& folder, const QString& type);

}  // namespace quorvane::ImportModel
