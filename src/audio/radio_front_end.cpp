#include "audio/radio_front_end.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "audio/level_db.h"

namespace quorvane {

namespace {

constexpr double kLowCutHz = 300.0;
constexpr double kHighCutHz = 3400.0;
// The two sections of a 4th-order Butterworth filter.
constexpr double kButterworthQ[2] = {0.54119610, 1.30656296};

constexpr float kSpeechProbability = 0.85f;  // frames at least this likely to be speech steer
constexpr float kQuietestSpeechDB = -60.0f;
constexpr float kLevelSmoothing = 0.01f;  // per frame: about 1 s
constexpr float kPeakCeiling = 0.95f;
// A closed squelch: the band-passed input of a frame below this (RMS, dBFS) is silence.
constexpr float kSilenceDB = -60.0f;
constexpr float kFrameSeconds = float(RadioFrontEnd::frameSize) / RadioFrontEnd::sampleRate;

}  // namespace

RadioFrontEnd::VoiceBand::VoiceBand() {
    // Audio EQ cookbook high- and low-pass sections.
    const auto section = [](double hz, double q, bool highPass) {
        const double w = 2.0 * std::numbers::pi * hz / RadioFrontEnd::sampleRate;
        const double c = std::cos(w), alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
        const double b1 = highPass ? -(1.0 + c) : 1.0 - c;
        const double b0 = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
        return Section{b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    };
    sections_ = {
        section(kLowCutHz, kButterworthQ[0], true), section(kLowCutHz, kButterworthQ[1], true),
        section(kHighCutHz, kButterworthQ[0], false), section(kHighCutHz, kButterworthQ[1], false)};
}

float RadioFrontEnd::VoiceBand::process(float x) {
    double v = x;
    for (Section& s : sections_) {  // transposed direct form II
        const double y = s.b0 * v + s.z1;
        s.z1 = s.b1 * v - s.a1 * y + s.z2;
        s.z2 = s.b2 * v - s.a2 * y;
        v = y;
    }
    return float(v);
}

void RadioFrontEnd::VoiceBand::reset() {
    for (Section& s : sections_) s.z1 = s.z2 = 0.0;
}

RadioFrontEnd::RadioFrontEnd() : speex_(speex_preprocess_state_init(frameSize, sampleRate)) {
    if (!speex_) throw std::runtime_error("speexdsp preprocessor could not be created");
    int on = 1, off = 0, suppress = noiseSuppressionDB;
    speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    // Its own gain control reacts to squelch tails (measured); ours is below.
    speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

RadioFrontEnd::~RadioFrontEnd() {
    speex_preprocess_state_destroy(speex_);
}

void RadioFrontEnd::reset() {
    band_.reset();
    in_.fill(0.0f);
    out_.fill(0.0f);
    position_ = 0;
    held_.fill(0);
    previousSilent_ = false;
    gainDB_ = 0.0f;
    speechLevelDB_ = targetDB;
    speechPower_ = 0.0f;
    haveSpeechLevel_ = false;
    speechProbability_ = 0.0f;
}

void RadioFrontEnd::process(std::span<const float> input, std::span<float> output) {
    const bool wanted = enabledRequest_.load(std::memory_order_relaxed);
    if (wanted != enabled_) {
        enabled_ = wanted;
        reset();
    }
    if (!enabled_) {
        if (output.data() != input.data()) std::copy(input.begin(), input.end(), output.begin());
        return;
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
        const float x = input[i];  // read before writing: input and output may be one buffer
        output[i] = out_[std::size_t(position_)];
        in_[std::size_t(position_)] = x;
        if (++position_ == frameSize) {
            processFrame();
            position_ = 0;
        }
    }
}

void RadioFrontEnd::processFrame() {
    double power = 0.0;
    for (int i = 0; i < frameSize; ++i) {
        float x = in_[std::size_t(i)];
        // A broken buffer's NaN would stay in the filters' state for good.
        if (!std::isfinite(x)) x = 0.0f;
        const float y = band_.process(x);
        power += double(y) * y;
        pcm_[std::size_t(i)] =
            std::int16_t(std::lrint(std::clamp(y * 32768.0f, -32768.0f, 32767.0f)));
    }
    // While the squelch is closed the preprocessor is not fed: its noise estimate would sink to
    // the silence within a frame or two, and it then takes about three seconds to climb back,
    // passing the noise of every new weak call unsuppressed for that long. The first silent
    // frame still goes through it, which leaves its overlap clean for the next sound; later
    // ones come out band-passed only, one frame late as the preprocessor's output would be.
    const bool silent = 10.0f * std::log10(float(power / frameSize) + 1e-20f) < kSilenceDB;
    if (silent && previousSilent_) {
        for (int i = 0; i < frameSize; ++i)
            out_[std::size_t(i)] = float(held_[std::size_t(i)]) / 32768.0f;
        held_ = pcm_;
        speechProbability_ = 0.0f;
    } else {
        held_ = pcm_;
        speex_preprocess_run(speex_, pcm_.data());
        int probability = 0;
        speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_GET_PROB, &probability);
        speechProbability_ = float(probability) / 100.0f;
        for (int i = 0; i < frameSize; ++i)
            out_[std::size_t(i)] = float(pcm_[std::size_t(i)]) / 32768.0f;
    }
    previousSilent_ = silent;

    // Gain: steered by speech frames only, slowly; held otherwise.
    const float before = gainDB_;
    const float level = levelDB(out_.data(), std::size_t(frameSize));
    if (speechProbability_ >= kSpeechProbability && level > kQuietestSpeechDB) {
        // The average is of powers, so that the target is the speech's RMS.
        const float power = std::pow(10.0f, level / 10.0f);
        speechPower_ =
            haveSpeechLevel_ ? speechPower_ + kLevelSmoothing * (power - speechPower_) : power;
        haveSpeechLevel_ = true;
        speechLevelDB_ = 10.0f * std::log10(speechPower_);
        const float wanted = std::clamp(targetDB - speechLevelDB_, minGainDB, maxGainDB);
        const float up = riseDBPerSecond * kFrameSeconds, down = fallDBPerSecond * kFrameSeconds;
        gainDB_ += std::clamp(wanted - gainDB_, -down, up);
    }
    float peak = 0.0f;
    for (float v : out_) peak = std::max(peak, std::abs(v));
    float from = std::pow(10.0f, before / 20.0f), to = std::pow(10.0f, gainDB_ / 20.0f);
    if (peak * std::max(from, to) > kPeakCeiling)
        to = from = kPeakCeiling / peak;  // this frame only
    // A ramp across the frame, so a gain step makes no click.
    for (int i = 0; i < frameSize; ++i) {
        const float g = from + (to - from) * float(i + 1) / frameSize;
        out_[std::size_t(i)] *= g;
    }
}

}  // namespace quorvane
