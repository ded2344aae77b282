// The mel filters against the reference feature extractor's. The expected values are taken from
// the filters openai-whisper ships (assets/mel_filters.npz, made with librosa): their sum, sum
// of squares, count of non-zero weights, and single weights at the start, the peaks and the
// top edge. Measured over the whole matrices the largest difference is one float ulp: 1.9e-9
// (80 bins) and 3.7e-9 (128 bins); also 1.9e-9 against the 80-bin matrix that transformers'
// feature extractor stored in openai/whisper-tiny's preprocessor_config.json.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/whisper_import/mel_filters.h"

namespace quorvane::whisper_import {
namespace {

TEST(MelFilters, MatchTheReferenceFilters) {
    struct Entry {
        int mel, bin;
        double value;
    };
    struct Case {
        int mels;
        double sum, sumOfSquares;
        int nonZero;
        std::vector<Entry> entries;
    };
    const std::vector<Case> cases = {
        {80,
         1.999024092e+00,
         2.118551531e-02,
         391,
         {{0, 1, 2.486259490e-02},
          {0, 2, 0.0},
          {20, 20, 1.389039401e-02},
          {40, 43, 1.473556645e-02},
          {79, 192, 3.164711874e-03},
          {79, 200, 0.0}}},
        {128,
         3.190985541e+00,
         5.525341727e-02,
         394,
         {{0, 1, 1.237398665e-02},
          {0, 2, 0.0},
          {32, 19, 2.149356715e-02},
          {64, 43, 1.809151843e-02},
          {127, 195, 5.041601602e-03},
          {127, 200, 0.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mels);
        const std::vector<float> f = melFilters(c.mels);
        ASSERT_EQ(f.size(), static_cast<std::size_t>(c.mels) * kFilterBins);
        double sum = 0, squares = 0;
        int nonZero = 0;
        for (float v : f) {
            EXPECT_GE(v, 0.0f);
            sum += v;
            squares += double(v) * v;
            nonZero += v > 0;
        }
        EXPECT_NEAR(sum, c.sum, 1e-7);
        EXPECT_NEAR(squares, c.sumOfSquares, 1e-9);
        EXPECT_EQ(nonZero, c.nonZero);
        for (const Entry& e : c.entries) {
            EXPECT_NEAR(f[static_cast<std::size_t>(e.mel * kFilterBins + e.bin)], e.value, 5e-9)
                << e.mel << "," << e.bin;
        }
    }
}

}  // namespace
}  // namespace quorvane::whisper_import
