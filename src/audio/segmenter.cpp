#include "audio/segmenter.h"

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

constexpr float kNoFrameLevelDB = -120.0f;
constexpr float kFullScaleDB = 0.0f;
constexpr float kMinRms = 1e-7f;  // keeps digital silence at -140 dB instead of -infinity
constexpr float kFloorFall = 0.5f;
constexpr float kFloorRise = 0.003f;
constexpr float kMinThresholdDB = -52.0f;
constexpr int kKeptClosingFrames = 15;
constexpr std::size_t kMaxUtteranceSamples =
    std::size_t(Segmenter::preRollFrames + Segmenter::maxFrames - 1) * Segmenter::frameSize;

}  // namespace

Segmenter::Segmenter() {
    current_.reserve(kMaxUtteranceSamples);
}

void Segmenter::feed(std::span<const float> samples) {
    float level = kNoFrameLevelDB;
    std::size_t used = 0;
    if (pendingCount_ > 0) {
        const std::size_t take = std::min(samples.size(), std::size_t(frameSize - pendingCount_));
        std::copy_n(samples.begin(), take, pending_.begin() + pendingCount_);
        pendingCount_ += int(take);
        used = take;
        if (pendingCount_ == frameSize) {
            pendingCount_ = 0;
            level = std::max(level, process(pending_.data()));
        }
    }
    while (samples.size() - used >= std::size_t(frameSize)) {
        level = std::max(level, process(samples.data() + used));
        used += frameSize;
    }
    if (used < samples.size()) {
        std::copy(samples.begin() + used, samples.end(), pending_.begin() + pendingCount_);
        pendingCount_ += int(samples.size() - used);
    }
    if (onLevel) onLevel(level);
}

void Segmenter::reset() {
    pendingCount_ = 0;
    preRollNext_ = 0;
    preRollCount_ = 0;
    current_.clear();
    inSpeech_ = false;
    speechFrames_ = 0;
    silenceFrames_ = 0;
    frameCount_ = 0;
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
    const float threshold = std::max(floorDB_ + sensitivityDB(), kMinThresholdDB);
    const bool speech = level > threshold;

    if (!inSpeech_) {
        std::copy_n(frame, frameSize, preRoll_.begin() + preRollNext_ * frameSize);
        preRollNext_ = (preRollNext_ + 1) % preRollFrames;
        preRollCount_ = std::min(preRollCount_ + 1, preRollFrames);
        if (speech) {
            inSpeech_ = true;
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
    if (speech) {
        speechFrames_ += 1;
        silenceFrames_ = 0;
        if (frameCount_ >= maxFrames) finish();
    } else {
        silenceFrames_ += 1;
        if (silenceFrames_ >= hangoverFrames || frameCount_ >= maxFrames) finish();
    }
    return level;
}

void Segmenter::finish() {
    // Keep a little of the closing silence so the recogniser hears the utterance end naturally.
    const std::int64_t trimFrames = std::max<std::int64_t>(silenceFrames_ - kKeptClosingFrames, 0);
    const std::size_t trimSamples = std::size_t(trimFrames) * frameSize;
    const std::int64_t speechFrames = speechFrames_;
    inSpeech_ = false;
    frameCount_ = 0;
    speechFrames_ = 0;
    silenceFrames_ = 0;
    const std::size_t length = current_.size();
    if (speechFrames >= minSpeechFrames && onUtterance) {
        const std::size_t keep =
            trimSamples > 0 && trimSamples < length ? length - trimSamples : length;
        // Hand over an exact-size copy: the collecting buffer keeps its capacity for the next
        // utterance, and queued utterances hold no more memory than their samples.
        std::vector<float> utterance(current_.begin(), current_.begin() + std::ptrdiff_t(keep));
        current_.clear();
        onUtterance(std::move(utterance));
        return;
    }
    current_.clear();
}

}  // namespace quorvane
