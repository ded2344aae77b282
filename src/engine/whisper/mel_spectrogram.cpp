/*
 * Turns audio samples into normalised log-mel features and cuts fixed-width windows out of them.
 * computeMel runs a Hann-windowed FFT per hop, reduces the power spectra to mel bands with one
 * matrix product, then takes logarithms and scales them against the loudest value of the whole
 * recording. Frames are the outer dimension while computing and the inner one in the result, so
 * the last loop also transposes. The tasks share one FFTW plan, created on first use under a mutex
 * and then only executed.
 */
#include "engine/whisper/mel_spectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>

#include "engine/nn/blas.h"

namespace quorvane::whisper {

namespace {

// FFTW's planner is not thread-safe; plans are made once and then only executed.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

class FftPlan {
  public:
    FftPlan() {
        std::lock_guard lock(plannerMutex());
        float* in = fftwf_alloc_real(kFftSize);
        fftwf_complex* out = fftwf_alloc_complex(kBins);
        // The arrays serve planning only: FFTW_ESTIMATE chooses a plan without timing runs, and
        // FFTW_UNALIGNED lets run() apply it to vectors whose alignment differs from these
        // buffers.
        plan_ = fftwf_plan_dft_r2c_1d(kFftSize, in, out, FFTW_ESTIMATE | FFTW_UNALIGNED);
        fftwf_free(in);
        fftwf_free(out);
    }
    ~FftPlan() {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(plan_);
    }
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    void run(float* in, fftwf_complex* out) const { fftwf_execute_dft_r2c(plan_, in, out); }

  private:
    fftwf_plan plan_;
};

const FftPlan& sharedPlan() {
    // Constructing the plan initialises the mutex's static first, so at exit the plan is destroyed
    // before the mutex its destructor locks.
    static const FftPlan plan;
    return plan;
}

}  // namespace

void MelSpectrogram::window(int seek, int count, float* out) const {
    for (int m = 0; m < mels; ++m) {
        const float* row =
            data.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(frames);
        float* dst = out + static_cast<std::size_t>(m) * static_cast<std::size_t>(count);
        for (int f = 0; f < count; ++f) {
            const int src = seek + f;
            // Negative indexes read as 0 too. With frames = 3100, seek = 3000 and count = 3000,
            // columns 0 to 99 are copied and the rest are zero.
            dst[f] = src >= 0 && src < frames ? row[src] : 0.0f;
        }
    }
}

MelSpectrogram computeMel(std::span<const float> samples, std::span<const float> filters, int mels,
                          nn::ComputePool& pool) {
    const FftPlan& plan = sharedPlan();
    const std::size_t n = samples.size();
    const std::size_t padded = n + kPaddingSamples;
    // The silence exists only in this count, no samples are copied: 16000 samples give 496000 /
    // 160 = 3100 frames.
    const int frames = static_cast<int>(padded / kHop);

    // Centred frames: sample index j of the reflected signal is the audio at |j − 200|
    // mirrored at the front; past the audio everything is silence.
    auto at = [&](std::ptrdiff_t j) -> float {
        // Frame 0 covers j = 0 to 399: j = 0 reads sample 200, j = 200 reads sample 0 and j = 399
        // reads sample 199.
        std::ptrdiff_t k = j - kFftSize / 2;
        if (k < 0) k = -k;
        return static_cast<std::size_t>(k) < n ? samples[static_cast<std::size_t>(k)] : 0.0f;
    };

    std::array<float, kFftSize> hann;
    for (int i = 0; i < kFftSize; ++i) {
        hann[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFftSize));
    }

    std::vector<float> power(static_cast<std::size_t>(frames) * kBins);
    const auto slots = static_cast<std::size_t>(pool.size());
    pool.parallelFor(slots, [&](std::size_t sb, std::size_t se) {
        std::vector<float> in(kFftSize);
        std::vector<fftwf_complex> out(kBins);
        for (std::size_t s = sb; s < se; ++s) {
            // Multiplying before dividing makes neighbouring slots meet without gap or overlap:
            // 3100 frames over 8 slots start with [0, 387) and [387, 775).
            const std::size_t f0 = static_cast<std::size_t>(frames) * s / slots;
            const std::size_t f1 = static_cast<std::size_t>(frames) * (s + 1) / slots;
            for (std::size_t f = f0; f < f1; ++f) {
                const auto start = static_cast<std::ptrdiff_t>(f * kHop);
                for (int i = 0; i < kFftSize; ++i) {
                    in[static_cast<std::size_t>(i)] =
                        at(start + i) * hann[static_cast<std::size_t>(i)];
                }
                plan.run(in.data(), out.data());
                float* p = power.data() + f * kBins;
                for (int k = 0; k < kBins; ++k) {
                    p[k] =
                        out[static_cast<std::size_t>(k)][0] * out[static_cast<std::size_t>(k)][0] +
                        out[static_cast<std::size_t>(k)][1] * out[static_cast<std::size_t>(k)][1];
                }
            }
        }
    });

    // frames × mels = power (frames × 201) · filtersᵀ.
    std::vector<float> melByFrame(static_cast<std::size_t>(frames) *
                                  static_cast<std::size_t>(mels));
    nn::parallelSgemm(pool, frames, mels, kBins, 1.0f, power.data(), kBins, filters.data(), kBins,
                      true, 0.0f, melByFrame.data(), mels);

    MelSpectrogram out;
    out.mels = mels;
    out.frames = frames;
    out.data.resize(melByFrame.size());
    float top = -std::numeric_limits<float>::infinity();
    for (float& v : melByFrame) {
        // The clamp keeps the logarithm of an empty band finite, at -10.
        v = std::log10(std::max(v, 1e-10f));
        top = std::max(top, v);
    }
    // Everything more than 8 decades below the peak is raised to this floor. A peak of 1 gives a
    // floor of -7 and results from -0.75 to 1.25.
    const float floor = top - 8.0f;
    for (int f = 0; f < frames; ++f) {
        for (int m = 0; m < mels; ++m) {
            const float v =
                melByFrame[static_cast<std::size_t>(f) * static_cast<std::size_t>(mels) +
                           static_cast<std::size_t>(m)];
            out.data[static_cast<std::size_t>(m) * static_cast<std::size_t>(frames) +
                     static_cast<std::size_t>(f)] = (std::max(v, floor) + 4.0f) / 4.0f;
        }
    }
    return out;
}

}  // namespace quorvane::whisper
