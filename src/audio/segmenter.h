#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quorvane {

// Cuts a continuous stream of 16 kHz mono float samples into utterances by frame energy. It
// tracks the channel's noise floor, starts an utterance when a frame is `sensitivityDB` louder
// than the floor, keeps a short pre-roll before the onset, ends after a run of quiet frames or
// at a hard length cap, and drops utterances with too little speech.
//
// Not synchronised: feed() and reset() come from one thread at a time (the callbacks run inside
// feed() and must not call back into it). Only the sensitivity may be set from another thread.
class Segmenter {
  public:
    static constexpr int frameSize = 320;       // 20 ms at 16 kHz
    static constexpr int preRollFrames = 15;    // kept before the onset (0.3 s)
    static constexpr int hangoverFrames = 45;   // quiet frames that end an utterance (0.9 s)
    static constexpr int minSpeechFrames = 20;  // speech an utterance needs (0.4 s)
    static constexpr int maxFrames = 1400;      // frames after onset that force an end (28 s)

    // Receives each finished utterance, synchronously inside feed().
    std::function<void(std::vector<float>)> onUtterance;
    // Receives the loudest frame level of each feed() call in dB, -120 when no frame completed.
    std::function<void(float)> onLevel;

    Segmenter();

    void setSensitivityDB(float db) { sensitivityDB_.store(db, std::memory_order_relaxed); }
    float sensitivityDB() const { return sensitivityDB_.load(std::memory_order_relaxed); }

    // Appends a chunk of any length and processes every whole frame now available. Allocates
    // nothing except the vector of a delivered utterance.
    void feed(std::span<const float> samples);

    // Discards the partial frame, the pre-roll and any utterance in progress; keeps the floor
    // and the sensitivity. Delivers nothing.
    void reset();

    float floorDB() const { return floorDB_; }
    bool inSpeech() const { return inSpeech_; }

  private:
    float process(const float* frame);
    void finish();

    std::atomic<float> sensitivityDB_{9.0f};

    std::array<float, frameSize> pending_{};
    int pendingCount_ = 0;

    // Ring of the most recent idle frames: preRollCount_ frames ending just before preRollNext_.
    std::array<float, preRollFrames * frameSize> preRoll_{};
    int preRollNext_ = 0;
    int preRollCount_ = 0;

    // Reserved once for the longest possible utterance, so collecting never reallocates.
    std::vector<float> current_;

    bool inSpeech_ = false;
    std::int64_t speechFrames_ = 0;
    std::int64_t silenceFrames_ = 0;
    float floorDB_ = -50.0f;
    std::int64_t frameCount_ = 0;
};

}  // namespace quorvane
