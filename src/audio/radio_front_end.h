#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

struct SpeexPreprocessState_;

namespace quorvane {

// Conditions received radio audio (16 kHz mono float) before the segmenter and the recogniser:
//  1. a 300–3400 Hz band-pass (two 4th-order Butterworth filters), which removes what a VHF
//     receiver adds outside the voice band: CTCSS sub-tones, hum, the hiss above the audio;
//  2. noise suppression with speexdsp's preprocessor (spectral, with its own noise estimate),
//     which is not fed while the squelch is closed (silence), so that it still knows the
//     channel's noise when the next call opens it;
//  3. a slow gain control towards a speech level (RMS) of `targetDB`: it follows a 1 s power
//     average of the frames that the preprocessor judges to be speech, moving by at most
//     `riseDBPerSecond` up and `fallDBPerSecond` down, and holds through silence and noise, so
//     the gain neither climbs in the pauses nor is pulled down by a squelch tail (a 150 ms
//     burst moves it by a fraction of a dB). A frame that would clip is scaled down on its
//     own, without touching the gain.
// Chunks of any size are processed in 10 ms frames; the output has as many samples as the
// input and is the input delayed by exactly `latency` samples (one frame of collecting, one of
// the preprocessor's overlap). process() allocates nothing.
//
// Not synchronised: process() and reset() from one thread at a time (the capture thread);
// setEnabled() from any thread, taking effect at the next process().
class RadioFrontEnd {
  public:
    static constexpr int sampleRate = 16000;
    static constexpr int frameSize = 160;  // 10 ms
    static constexpr int latency = 2 * frameSize;
    static constexpr float targetDB = -20.0f;  // speech RMS the gain control aims for
    static constexpr float maxGainDB = 18.0f;
    static constexpr float minGainDB = -12.0f;
    static constexpr float riseDBPerSecond = 3.0f;
    static constexpr float fallDBPerSecond = 6.0f;
    static constexpr int noiseSuppressionDB = -30;  // the preprocessor's noise attenuation

    // The 300–3400 Hz band-pass on its own, sample by sample.
    class VoiceBand {
      public:
        VoiceBand();
        float process(float x);
        void reset();

      private:
        struct Section {
            double b0, b1, b2, a1, a2;
            double z1 = 0.0, z2 = 0.0;
        };
        std::array<Section, 4> sections_;
    };

    RadioFrontEnd();
    ~RadioFrontEnd();
    RadioFrontEnd(const RadioFrontEnd&) = delete;
    RadioFrontEnd& operator=(const RadioFrontEnd&) = delete;

    // Off: the output is a plain copy of the input, without delay. Switching either way starts
    // afresh (empty delay line, gain 0 dB); the noise estimate is kept.
    void setEnabled(bool on) { enabledRequest_.store(on, std::memory_order_relaxed); }
    bool enabled() const { return enabledRequest_.load(std::memory_order_relaxed); }

    // `output` must have input.size() samples; it may be the same memory as `input`.
    void process(std::span<const float> input, std::span<float> output);

    // Forgets the delay line, the filters' state and the gain; keeps the noise estimate.
    void reset();

    float gainDB() const { return gainDB_; }
    // The preprocessor's speech probability for the last frame, 0…1.
    float speechProbability() const { return speechProbability_; }

  private:
    void processFrame();

    std::atomic<bool> enabledRequest_{true};
    bool enabled_ = true;

    VoiceBand band_;
    SpeexPreprocessState_* speex_ = nullptr;
    std::array<float, frameSize> in_{};   // the frame being filled
    std::array<float, frameSize> out_{};  // the last processed frame, being emptied
    std::array<std::int16_t, frameSize> pcm_{};
    std::array<std::int16_t, frameSize> held_{};  // the band-passed frame before, while silent
    bool previousSilent_ = false;
    int position_ = 0;

    float gainDB_ = 0.0f;
    float speechLevelDB_ = targetDB;
    float speechPower_ = 0.0f;
    bool haveSpeechLevel_ = false;
    float speechProbability_ = 0.0f;
};

}  // namespace quorvane
