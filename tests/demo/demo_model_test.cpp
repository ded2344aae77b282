// The shipped demo Whisper model: a standard file, and features that match the training's.

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "engine/whisper/model_file.h"
#include "engine/whisper/whisper_model.h"

namespace quorvane::whisper {
namespace {

const std::string shippedModel =
    std::string(QUORVANE_BINARY_DIR) + "/share/quorvane/Models/whisper-demo/ggml-demo-q8_0.bin";
const std::string mayday = std::string(QUORVANE_SOURCE_DIR) + "/data/demo/mayday.wav";

TEST(DemoModel, IsAStandardMultilingualQ80File) {
    const ModelFile file(shippedModel);
    const HyperParams& hp = file.hparams();
    EXPECT_EQ(hp.nVocab, 51865);
    EXPECT_EQ(hp.nAudioCtx, 1500);
    EXPECT_EQ(hp.nTextCtx, 448);
    EXPECT_EQ(hp.nMels, 80);
    EXPECT_EQ(hp.ftype, 2007);
    EXPECT_EQ(hp.nAudioState, hp.nTextState);
    EXPECT_EQ(file.filterMels(), 80);
    EXPECT_EQ(file.filterBins(), 201);
    ASSERT_EQ(file.vocabulary().size(), 50257u);
    // GPT-2 byte order: id 220 is the space, 0 is '!'; the multilingual end-of-text slot is empty.
    EXPECT_EQ(file.vocabulary()[220], " ");
    EXPECT_EQ(file.vocabulary()[0], "!");
    EXPECT_EQ(file.vocabulary()[50256], "");
    // 11 + 15 per encoder layer + 24 per decoder layer tensors, as every converted checkpoint.
    EXPECT_EQ(file.tensors().size(),
              static_cast<std::size_t>(11 + 15 * hp.nAudioLayer + 24 * hp.nTextLayer));
}

TEST(DemoModel, TrainingFeaturesEqualTheEngines) {
    const auto out = std::filesystem::path(QUORVANE_BINARY_DIR) / "demo-test" / "mayday.mel";
    std::filesystem::create_directories(out.parent_path());
    const std::string cmd = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORVANE_PYTHON + " " +
                            QUORVANE_SOURCE_DIR + "/tools/demo/features.py --wav " + mayday +
                            " --out " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    std::int32_t shape[2] = {0, 0};
    in.read(reinterpret_cast<char*>(shape), sizeof shape);
    std::vector<float> training(static_cast<std::size_t>(shape[0]) *
                                static_cast<std::size_t>(shape[1]));
    in.read(reinterpret_cast<char*>(training.data()),
            static_cast<std::streamsize>(training.size() * sizeof(float)));
    ASSERT_TRUE(in.good());

    const WhisperModel model(shippedModel, {2});
    const MelSpectrogram engine = model.mel(AudioFile::load(QString::fromStdString(mayday)));
    ASSERT_EQ(engine.mels, shape[0]);
    ASSERT_EQ(engine.frames, shape[1]);
    float worst = 0;
    for (std::size_t i = 0; i < training.size(); ++i)
        worst = std::max(worst, std::abs(training[i] - engine.data[i]));
    // float32 FFT against float64: the features agree to far below what the model resolves.
    EXPECT_LT(worst, 2e-4f);
}

}  // namespace
}  // namespace quorvane::whisper
