#include "audio/segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvane {
namespace {

constexpr float kNoFrameLevelDB = -120.0f;
constexpr float kFullScaleDB = 0.0f;
constexpr float kMinRms = 1e-7f;  // keeps digital silence at -140 dB instead of -infinity
constexpr float kFloorFall = 0.5f;
constexpr float kFloorRise = 0.003f;
constexpr float kMinThresholdDB = -52.0f;
constexpr int kKeptClosingFrames = 15;
constexpr int kSteadyReleaseFrames = 25;  // 0.5 s clearly below a followed noise ends it
constexpr int kOutsideRun = 3;            // frames outside a steady noise's band that end it
constexpr std::size_t kMaxUtteranceSamples =
    std::size_t(Segmenter::preRollFrames + Segmenter::maxFrames - 1) * Segmenter::frameSize;

}  // namespace

Segmenter::Segmenter() {
    current_.reserve(kMaxUtteranceSamples);
}

void Segmenter::feed(std::span<const float> samples) {
    float level = kNoFrameLevelDB;
    frames_.feed(samples, [&](const float* frame) { level = std::max(level, process(frame)); });
    if (onLevel) onLevel(level);
}

void Segmenter::reset() {
    frames_.reset();
    preRollNext_ = 0;
    preRollCount_ = 0;
    current_.clear();
    inSpeech_ = false;
    continuation_ = false;
    speechFrames_ = 0;
    silenceFrames_ = 0;
    frameCount_ = 0;
    recentCount_ = 0;
    recentNext_ = 0;
    smoothedCount_ = 0;
    smoothedNext_ = 0;
}

std::optional<float> Segmenter::steadyNoiseDB() const {
    if (steadyNoiseDB_ == kNoSteadyNoise) return std::nullopt;
    return steadyNoiseDB_;
}

float Segmenter::smoothLevel(float level) {
    // The 100 ms average of the frame powers.
    recentPower_[std::size_t(recentNext_)] = std::pow(10.0f, level / 10.0f);
    recentNext_ = (recentNext_ + 1) % smoothingFrames;
    recentCount_ = std::min(recentCount_ + 1, smoothingFrames);
    float power = 0.0f;
    for (int k = 0; k < recentCount_; ++k) power += recentPower_[std::size_t(k)];
    const float smoothed = 10.0f * std::log10(std::max(power / float(recentCount_), 1e-14f));
    if (steadyNoiseDB_ != kNoSteadyNoise) {
        belowSteadyFrames_ =
            smoothed < steadyNoiseDB_ - steadySpreadDB ? belowSteadyFrames_ + 1 : 0;
        if (belowSteadyFrames_ >= kSteadyReleaseFrames) steadyNoiseDB_ = kNoSteadyNoise;
    }
    return smoothed;
}

std::optional<float> Segmenter::pushSteady(float smoothed) {
    smoothed_[std::size_t(smoothedNext_)] = smoothed;
    smoothedNext_ = (smoothedNext_ + 1) % steadyFrames;
    smoothedCount_ = std::min(smoothedCount_ + 1, steadyFrames);
    if (smoothedCount_ < steadyFrames) return std::nullopt;
    sorted_ = smoothed_;
    const auto at = [this](int index) {
        std::nth_element(sorted_.begin(), sorted_.begin() + index, sorted_.end());
        return sorted_[std::size_t(index)];
    };
    const float high = at(steadyFrames * 9 / 10), low = at(steadyFrames / 10);
    if (high - low >= steadySpreadDB) return std::nullopt;
    return at(steadyFrames / 2);
}

void Segmenter::endAtSteadyNoise(float noiseDB) {
    // The steady stretch began after the newest run of frames of the window that lie outside
    // the noise's band (up to a tenth of the window may still be the end of a call; single
    // frames outside are the noise's own flutter).
    int steady = 0, outside = 0;
    for (int k = 0; k < steadyFrames && outside < kOutsideRun; ++k) {
        const int index = (smoothedNext_ - 1 - k + 2 * steadyFrames) % steadyFrames;
        const float v = smoothed_[std::size_t(index)];
        if (std::abs(v - noiseDB) > steadySpreadDB / 2) {
            ++outside;
        } else {
            outside = 0;
            steady = k + 1;
        }
    }
    // The floor is held at the top of the noise's usual range (the 90th percentile over the
    // steady stretch alone), so that its flutter does not keep starting utterances.
    for (int k = 0; k < steady; ++k) {
        const int index = (smoothedNext_ - 1 - k + 2 * steadyFrames) % steadyFrames;
        sorted_[std::size_t(k)] = smoothed_[std::size_t(index)];
    }
    const auto top = sorted_.begin() + steady * 9 / 10;
    std::nth_element(sorted_.begin(), top, sorted_.begin() + steady);
    steadyNoiseDB_ = steady > 0 ? *top : noiseDB;
    belowSteadyFrames_ = 0;
    const float threshold =
        std::max(std::max(floorDB_, steadyNoiseDB_) + sensitivityDB(), kMinThresholdDB);
    // A 100 ms average lags the frames it averages: the noise began that much earlier.
    steady =
        outside < kOutsideRun ? steadyFrames : std::min(steady + smoothingFrames - 1, steadyFrames);
    // What came before it, judged against the noise now known.
    const std::int64_t before = frameCount_ - steady;
    std::int64_t speech = 0;
    for (std::int64_t k = 0; k < before; ++k) speech += levels_[std::size_t(k)] > threshold;
    const std::size_t keep = std::min(
        current_.size(), std::size_t(preRollUsed_ - 1 + before + kKeptClosingFrames) * frameSize);
    inSpeech_ = false;
    frameCount_ = 0;
    speechFrames_ = 0;
    silenceFrames_ = 0;
    if (before > 0 && speech >= (continuation_ ? 1 : minSpeechFrames)) {
        deliver(keep);
    } else {
        current_.clear();
    }
    continuation_ = false;
}

void Segmenter::deliver(std::size_t samples) {
    if (!onUtterance) {
        current_.clear();
        return;
    }
    // Hand over an exact-size copy: the collecting buffer keeps its capacity for the next
    // utterance, and queued utterances hold no more memory than their samples.
    std::vector<float> utterance(current_.begin(), current_.begin() + std::ptrdiff_t(samples));
    current_.clear();
    deliveringContinuation_ = continuation_;
    onUtterance(std::move(utterance));
    deliveringContinuation_ = false;
}

float Segmenter::process(const float* frame) {
    float sum = 0.0f;
    for (int i = 0; i < frameSize; ++i) sum += frame[i] * frame[i];
    const float rms = std::sqrt(sum / float(frameSize));
    float level = 20.0f * std::log10(std::max(rms, kMinRms));
    // A NaN or infinite sample (a broken buffer) would poison the floor for good, and the floor
    // outlives reset(): such a frame counts as full scale, like a clipped one.
    if (!std::isfinite(level)) level = kFullScaleDB;

    // The floor falls fast towards quieter frames at any time, but rises slowly and only while
    // idle, so speech never lifts the floor it is measured against.
    if (level < floorDB_) {
        floorDB_ = kFloorFall * floorDB_ + (1.0f - kFloorFall) * level;
    } else if (!inSpeech_) {
        floorDB_ += kFloorRise * (level - floorDB_);
    }
    const bool follow = followSteady_.load(std::memory_order_relaxed);
    const float smoothed = follow ? smoothLevel(level) : 0.0f;
    const std::optional<float> steadyNoise =
        follow && inSpeech_ ? pushSteady(smoothed) : std::nullopt;
    const float floor = follow ? std::max(floorDB_, steadyNoiseDB_) : floorDB_;
    const float threshold = std::max(floor + sensitivityDB(), kMinThresholdDB);
    const bool speech = level > threshold;

    if (!inSpeech_) {
        std::copy_n(frame, frameSize, preRoll_.begin() + preRollNext_ * frameSize);
        preRollNext_ = (preRollNext_ + 1) % preRollFrames;
        preRollCount_ = std::min(preRollCount_ + 1, preRollFrames);
        if (speech) {
            inSpeech_ = true;
            ++begun_;
            preRollUsed_ = preRollCount_;
            levels_[0] = level;
            if (follow) {  // the onset frame starts the steady window
                smoothedCount_ = 0;
                smoothedNext_ = 0;
                pushSteady(smoothed);
            }
            current_.clear();
            const int oldest = (preRollNext_ - preRollCount_ + preRollFrames) % preRollFrames;
            for (int k = 0; k < preRollCount_; ++k) {
                const float* f = preRoll_.data() + ((oldest + k) % preRollFrames) * frameSize;
                current_.insert(current_.end(), f, f + frameSize);
            }
            preRollNext_ = 0;
            preRollCount_ = 0;
            frameCount_ = 1;
            speechFrames_ = 1;
            silenceFrames_ = 0;
        }
        return level;
    }

    current_.insert(current_.end(), frame, frame + frameSize);
    frameCount_ += 1;
    levels_[std::size_t(frameCount_ - 1)] = level;
    if (steadyNoise) {
        endAtSteadyNoise(*steadyNoise);
        return level;
    }
    if (speech) {
        speechFrames_ += 1;
        silenceFrames_ = 0;
        if (frameCount_ >= maxFrames) finish(true);
    } else {
        silenceFrames_ += 1;
        if (silenceFrames_ >= hangoverFrames) {
            finish();
        } else if (frameCount_ >= maxFrames) {
            finish(true);
        }
    }
    return level;
}

void Segmenter::finish(bool atCap) {
    // Keep a little of the closing silence so the recogniser hears the utterance end naturally.
    const std::int64_t trimFrames = std::max<std::int64_t>(silenceFrames_ - kKeptClosingFrames, 0);
    const std::size_t trimSamples = std::size_t(trimFrames) * frameSize;
    const std::int64_t speechFrames = speechFrames_;
    inSpeech_ = false;
    frameCount_ = 0;
    speechFrames_ = 0;
    silenceFrames_ = 0;
    const std::size_t length = current_.size();
    const bool delivered = speechFrames >= (continuation_ ? 1 : minSpeechFrames);
    if (delivered) {
        deliver(trimSamples > 0 && trimSamples < length ? length - trimSamples : length);
    } else {
        current_.clear();
    }
    // Cut at the cap, the call goes on: the next frame is the first of its next piece, with no
    // pre-roll (the frames before it went out with this piece). Only a delivered piece has a
    // continuation; a dropped one was no call.
    continuation_ = atCap && delivered;
    if (!continuation_) return;
    inSpeech_ = true;
    ++begun_;
    preRollUsed_ = 1;  // as if the piece's first frame were its onset, with nothing before it
    smoothedCount_ = 0;
    smoothedNext_ = 0;
}

}  // namespace quorvane
