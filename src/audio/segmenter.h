#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "audio/frame_chunker.h"

namespace quorvane {

// Cuts a continuous stream of 16 kHz mono float samples into utterances by frame energy. It
// tracks the channel's noise floor, starts an utterance when a frame is `sensitivityDB` louder
// than the floor, keeps a short pre-roll before the onset, ends after a run of quiet frames or
// at a hard length cap, and drops utterances with too little speech.
//
// A call longer than the cap is delivered in pieces: the cut hands over what was collected and
// the next frame already belongs to the next piece, which is marked as continuing the call
// (lastUtteranceContinues()) and is kept whatever little speech it holds, so nothing said
// after a cut is lost. A piece after a cut that holds no speech at all is dropped.
//
// Open squelch. A receiver whose squelch is open gives steady noise above the speech threshold,
// and since the floor is frozen during speech, such noise would be cut into back-to-back
// utterances at the length cap. With steady-noise following on (meant for audio that has passed
// the radio front end), a level that has not changed for `steadyFrames` frames of an utterance
// (its 100 ms average spreads less than `steadySpreadDB` between the 10th and 90th percentile)
// is taken as the channel's noise: the utterance ends where that steady stretch began (it is
// delivered if what came before holds enough speech above the noise, dropped otherwise), and
// the noise's level (the 90th percentile of its 100 ms averages) becomes a lower bound of the
// floor until the level falls clearly below it.
// With following off (the default) none of this runs and the rules above are all there is.
//
// Not synchronised: feed() and reset() come from one thread at a time (the callbacks run inside
// feed() and must not call back into it). The sensitivity and steady-noise following may be set
// from another thread.
class Segmenter {
  public:
    static constexpr int frameSize = 320;       // 20 ms at 16 kHz
    static constexpr int preRollFrames = 15;    // kept before the onset (0.3 s)
    static constexpr int hangoverFrames = 45;   // quiet frames that end an utterance (0.9 s)
    static constexpr int minSpeechFrames = 20;  // speech an utterance needs (0.4 s)
    static constexpr int maxFrames = 1400;      // frames after onset that force an end (28 s)
    static constexpr int steadyFrames = 150;    // how long a noise must not change (3 s)
    static constexpr float steadySpreadDB = 9.0f;
    static constexpr float defaultSensitivityDB = 9.0f;  // until setSensitivityDB()

    // Receives each finished utterance, synchronously inside feed().
    std::function<void(std::vector<float>)> onUtterance;
    // Inside onUtterance: whether this utterance continues the one delivered before it, which
    // was cut at the length cap while the call went on.
    bool lastUtteranceContinues() const { return deliveringContinuation_; }
    // Receives the loudest frame level of each feed() call in dB, -120 when no frame completed.
    std::function<void(float)> onLevel;

    Segmenter();

    void setSensitivityDB(float db) { sensitivityDB_.store(db, std::memory_order_relaxed); }
    float sensitivityDB() const { return sensitivityDB_.load(std::memory_order_relaxed); }
    void setFollowSteadyNoise(bool on) { followSteady_.store(on, std::memory_order_relaxed); }
    bool followsSteadyNoise() const { return followSteady_.load(std::memory_order_relaxed); }

    // Appends a chunk of any length and processes every whole frame now available. Allocates
    // nothing except the vector of a delivered utterance.
    void feed(std::span<const float> samples);

    // Discards the partial frame, the pre-roll and any utterance in progress; keeps the floor
    // (with a steady noise being followed) and the sensitivity. Delivers nothing.
    void reset();

    float floorDB() const { return floorDB_; }
    bool inSpeech() const { return inSpeech_; }
    // How many utterances (pieces of a call cut at the cap included) have begun since
    // construction: the one being collected, and the one onUtterance is delivering, is number
    // utterancesBegun(). reset() keeps the count.
    std::uint64_t utterancesBegun() const { return begun_; }
    // The samples of the utterance being collected so far (its pre-roll first); empty between
    // utterances. Valid until the next feed() or reset(), on the feeding thread.
    std::span<const float> collected() const {
        return inSpeech_ ? std::span<const float>(current_) : std::span<const float>();
    }
    // Frames above the threshold in the utterance being collected; 0 between utterances.
    std::int64_t speechFrames() const { return speechFrames_; }
    // The steady noise level the floor is held at, while one is being followed.
    std::optional<float> steadyNoiseDB() const;

  private:
    static constexpr int smoothingFrames = 5;  // 100 ms

    float process(const float* frame);
    // Ends the utterance; `atCap`: the call goes on, and the next frame starts its next piece.
    void finish(bool atCap = false);
    void deliver(std::size_t samples);
    // Steady-noise following: the 100 ms level of this frame (and the end of a followed noise
    // that has gone); the utterance's window, answering the level of a steady noise just found.
    float smoothLevel(float level);
    std::optional<float> pushSteady(float smoothed);
    void endAtSteadyNoise(float noiseDB);

    std::atomic<float> sensitivityDB_{defaultSensitivityDB};
    std::atomic<bool> followSteady_{false};

    FrameChunker<frameSize> frames_;

    // Ring of the most recent idle frames: preRollCount_ frames ending just before preRollNext_.
    std::array<float, preRollFrames * frameSize> preRoll_{};
    int preRollNext_ = 0;
    int preRollCount_ = 0;

    // Reserved once for the longest possible utterance, so collecting never reallocates.
    std::vector<float> current_;

    bool inSpeech_ = false;
    bool continuation_ = false;            // the utterance being collected follows a cut
    bool deliveringContinuation_ = false;  // what lastUtteranceContinues() answers
    std::uint64_t begun_ = 0;
    std::int64_t speechFrames_ = 0;
    std::int64_t silenceFrames_ = 0;
    float floorDB_ = -50.0f;
    std::int64_t frameCount_ = 0;

    // Steady-noise following (only used while it is on).
    std::array<float, smoothingFrames> recentPower_{};
    int recentNext_ = 0;
    int recentCount_ = 0;
    std::array<float, steadyFrames> smoothed_{};  // ring of 100 ms levels since the onset
    int smoothedNext_ = 0;
    int smoothedCount_ = 0;
    std::array<float, steadyFrames> sorted_{};   // scratch for the percentiles
    std::array<float, maxFrames + 1> levels_{};  // frame levels since the onset
    int preRollUsed_ = 0;                        // pre-roll frames at the head of current_
    float steadyNoiseDB_ = kNoSteadyNoise;
    int belowSteadyFrames_ = 0;
    static constexpr float kNoSteadyNoise = -1000.0f;
};

}  // namespace quorvane
