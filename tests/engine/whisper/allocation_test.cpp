/*
 * Runs a small generated model through encoder, prompt and 36 one-token decoder steps, for a float
 * and a quantized weight type, and requires that the allocation count does not move during those
 * steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/whisper/generated_model.h"
#include "engine/whisper/whisper_model.h"
#include "support/allocation_counter.h"

// Counts every allocation of this test program (support/allocation_counter.h), to prove that
// decoder steps allocate nothing.

namespace quorvane::whisper {
namespace {

TEST(Allocation, DecoderStepsAllocateNothing) {
    for (const std::string type : {"f16", "q5_0"}) {
        SCOPED_TRACE(type);
        const auto m = std::dynamic_pointer_cast<WhisperModel>(
            Model::load(testing::tinyModel(type), {.threads = 2}));
        const auto state = m->newState();
        const std::vector<float> audio(16000, 0.01f);
        m->mel(audio).window(0, kWindowFrames, state->mel.data());
        const auto& tf = m->transformer();
        tf.encode(*state);
        const int prompt[4] = {50258, 50259, 50359, 50363};
        tf.decode(*state, prompt, 0, state->hidden.data());
        // The count starts only here, so what the mel window, the encoder and the prompt allocate
        // is not charged to the steps. The loop then feeds tokens 1004 to 1039 at positions 4 to
        // 39.
        const long before = quorvane::testing::allocationCount();
        for (int pos = 4; pos < 40; ++pos) {
            const int tok[1] = {1000 + pos};
            tf.decode(*state, tok, pos, state->hidden.data());
            tf.logits(state->hidden.data(), state->logits.data());
        }
        EXPECT_EQ(quorvane::testing::allocationCount() - before, 0);
    }
}

}  // namespace
}  // namespace quorvane::whisper
