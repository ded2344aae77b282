// openai/whisper-tiny from the model hub, imported by our importer and decoded by our engine,
// against the reference implementation on speech clips in six languages (reference_tokens.json,
// written by tools/reference/reference_tokens.py): the log-mel window, and the greedy tokens of
// the full 30 s window and of the short-utterance window, with the language given and detected.
//
// The model's files are downloaded once into the test-model cache (support/hub_model_cache.h)
// and checked against the sizes and SHA-256 pinned in the expectations.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "download/download.h"
#include "download/download_error.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/window_decoder.h"
#include "engine/whisper_import/whisper_import.h"
#include "reference_clips.h"
#include "support/hub_model_cache.h"
#include "support/qt_application.h"

QUORVANE_QT_APPLICATION(QCoreApplication);

namespace quorvane::whisper {
namespace {

namespace fs = std::filesystem;

const fs::path kHere = fs::path(QUORVANE_SOURCE_DIR) / "tests/engine/whisper/real_model";

constexpr double kMelTolerance = 1e-4;

// Under the address sanitizer the engine runs several times slower: the tokens of three clips
// (a short phrase, an English call, a German greeting) check its memory there; the log-mel is
// still compared on all.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_REAL_TINY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_REAL_TINY_SANITIZED 1
#endif
#endif
#ifdef QUORVANE_REAL_TINY_SANITIZED
bool decodedHere(const std::string& clip) {
    return clip == "en_yes" || clip == "en_marina" || clip == "de_short";
}
#else
bool decodedHere(const std::string&) {
    return true;
}
#endif

QJsonObject readExpectations() {
    QFile file(QString::fromStdString((kHere / "reference_tokens.json").string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The repository's files pinned in the expectations, in the test-model cache.
fs::path fetchModel(const QJsonObject& doc, std::string& why) {
    QList<test::PinnedHubFile> pins;
    const QJsonObject files = doc["files"].toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QJsonObject pin = it.value().toObject();
        pins.push_back({it.key(), static_cast<qint64>(pin["size"].toDouble()),
                        pin["sha256"].toString().toLatin1()});
    }
    return test::cachedHubModel(doc["repo"].toString(), pins, why);
}

struct Decoded {
    std::string language;
    std::vector<int> tokens;
    std::string text;
};

struct ClipData {
    reference::Clip clip;
    std::vector<float> samples;
    QJsonObject expected;
};

std::vector<int> intsOf(const QJsonValue& v) {
    std::vector<int> out;
    for (const QJsonValue& x : v.toArray()) out.push_back(x.toInt());
    return out;
}

class RealWhisperTiny : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const QJsonObject doc = readExpectations();
        if (doc.isEmpty()) {
            failure_ = "reference_tokens.json is missing or not JSON";
            return;
        }
        const fs::path folder = fetchModel(doc, failure_);
        if (folder.empty()) return;

        importDir_ = std::make_unique<fs::path>(
            fs::temp_directory_path() / ("quorvane-real-tiny-" + std::to_string(::getpid())));
        fs::create_directories(*importDir_);
        const fs::path file = *importDir_ / "ggml-tiny-f16.bin";
        try {
            whisper_import::ImportOptions options;
            options.type = whisper_import::WeightType::F16;
            whisper_import::importFolder(folder, file, options);
            LoadOptions load;
            load.threads = 2;
            model_ = std::make_shared<WhisperModel>(file.string(), load);
        } catch (const std::exception& e) {
            failure_ = std::string("importing or loading whisper-tiny failed: ") + e.what();
            return;
        }

        std::map<std::string, QJsonObject> byName;
        for (const QJsonValue& c : doc["clips"].toArray())
            byName[c["name"].toString().toStdString()] = c.toObject();
        try {
            for (const reference::Clip& clip : reference::readClips(kHere / "clips.tsv")) {
                clips_.push_back(
                    {clip, reference::renderClip(clip, QUORVANE_SOURCE_DIR), byName[clip.name]});
            }
        } catch (const std::exception& e) {
            failure_ = std::string("rendering the clips failed: ") + e.what();
        }
    }

    static void TearDownTestSuite() {
        model_.reset();
        if (importDir_) fs::remove_all(*importDir_);
        importDir_.reset();
        clips_.clear();
    }

    void SetUp() override {
        if (!failure_.empty()) FAIL() << failure_;
        state_ = model_->newState();
    }

    Decoded decode(const ClipData& c, std::optional<std::string> language, bool trimmed) {
        DecodeOptions options;  // greedy at temperature 0, no timestamps
        options.language = std::move(language);
        options.maxFallbacks = 0;
        options.trimAudioContext = trimmed;
        const WindowDecoder decoder(model_->transformer(), model_->vocabulary(), options);
        const MelSpectrogram mel = model_->mel(c.samples);
        state_->context = encodedPositions(std::min<std::size_t>(c.samples.size(), kPaddingSamples),
                                           trimmed, model_->info().nAudioCtx);
        mel.window(0, 2 * state_->context, state_->mel.data());
        const WindowOutcome outcome = decoder.decode(*state_, 0);
        Decoded d;
        d.language = std::string(model_->vocabulary().languageCode(outcome.languageToken));
        d.tokens = outcome.attempts.back().tokens;
        d.text = outcome.attempts.back().text;
        return d;
    }

    // Our tokens against the reference's. They may part only at a tie: a step where the
    // reference's two best logits are within kTieGap and ours is its runner-up. The engine
    // keeps the cross-attention keys and values in half precision; on this set that moves
    // logits by ~1e-3 and flips one step whose reference gap is 1.4e-4 (en_weather, short path:
    // "h" against "high"; the reference with its cross K/V rounded to halves picks "high"
    // too). Past a tie the texts are different decodings and are not compared; ties are
    // counted so that drift cannot hide behind them.
    static constexpr double kTieGap = 2e-3;
    static constexpr int kMaxTies = 4;  // of the 100 sequences

    static void expectSameTokens(const Decoded& got, const QJsonObject& ref) {
        const std::vector<int> want = intsOf(ref["tokens"]);
        EXPECT_EQ(got.language, ref["language"].toString().toStdString());
        if (got.tokens == want) return;
        std::size_t step = 0;
        while (step < got.tokens.size() && step < want.size() && got.tokens[step] == want[step])
            ++step;
        constexpr int kEndOfText = 50257;
        const int ours = step < got.tokens.size() ? got.tokens[step] : kEndOfText;
        const int theirs = step < want.size() ? want[step] : kEndOfText;
        const QJsonArray gaps = ref["gaps"].toArray(), runners = ref["runnersUp"].toArray();
        const double gap = gaps.at(static_cast<qsizetype>(step)).toDouble(-1);
        const int runnerUp = runners.at(static_cast<qsizetype>(step)).toInt(-1);
        if (gap >= 0 && gap < kTieGap && ours == runnerUp) {
            ++ties_;
            std::cout << "  tie at step " << step << " (reference gap " << gap << "): ours " << ours
                      << ", reference " << theirs << "\n";
            return;
        }
        ADD_FAILURE() << "tokens part at step " << step << " of " << want.size() << " (ours "
                      << ours << ", reference " << theirs << "; reference top-2 gap there " << gap
                      << ", runner-up " << runnerUp << ")\n  ours:      " << got.text
                      << "\n  reference: " << ref["text"].toString().toStdString();
    }

    static inline std::string failure_;
    static inline std::unique_ptr<fs::path> importDir_;
    static inline std::shared_ptr<WhisperModel> model_;
    static inline std::vector<ClipData> clips_;
    static inline int ties_ = 0;
    std::unique_ptr<InferenceState> state_;
};

TEST_F(RealWhisperTiny, ClipsAreTheOnesTheReferenceDecoded) {
    ASSERT_GE(clips_.size(), 20u);
    for (const ClipData& c : clips_) {
        SCOPED_TRACE(c.clip.name);
        ASSERT_FALSE(c.expected.isEmpty())
            << "no expectation: run tools/reference/reference_tokens.py";
        // A different espeak-ng or resampler renders other samples, and nothing below compares.
        EXPECT_EQ(static_cast<double>(c.samples.size()), c.expected["samples"].toDouble());
        double sum = 0, absSum = 0;
        for (float v : c.samples) {
            sum += v;
            absSum += std::abs(v);
        }
        EXPECT_NEAR(absSum, c.expected["sampleAbsSum"].toDouble(), 1e-3 + 1e-6 * absSum);
        EXPECT_NEAR(sum, c.expected["sampleSum"].toDouble(), 1e-3);
    }
}

TEST_F(RealWhisperTiny, LogMelMatchesTheReference) {
    std::vector<float> window(static_cast<std::size_t>(model_->info().nMels) * kWindowFrames);
    for (const ClipData& c : clips_) {
        SCOPED_TRACE(c.clip.name);
        const QJsonObject ref = c.expected["mel"].toObject();
        model_->mel(c.samples).window(0, kWindowFrames, window.data());
        const int mels = model_->info().nMels;
        double total = 0;
        float lo = window[0], hi = window[0];
        const QJsonArray binMeans = ref["binMeans"].toArray();
        ASSERT_EQ(binMeans.size(), mels);
        for (int m = 0; m < mels; ++m) {
            double bin = 0;
            for (int f = 0; f < kWindowFrames; ++f) {
                const float v = window[static_cast<std::size_t>(m) * kWindowFrames + f];
                bin += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            total += bin;
            EXPECT_NEAR(bin / kWindowFrames, binMeans[m].toDouble(), kMelTolerance)
                << "mel bin " << m;
        }
        EXPECT_NEAR(total / (double(mels) * kWindowFrames), ref["mean"].toDouble(), kMelTolerance);
        EXPECT_NEAR(lo, ref["min"].toDouble(), kMelTolerance);
        EXPECT_NEAR(hi, ref["max"].toDouble(), kMelTolerance);
        for (const QJsonValue& p : ref["probes"].toArray()) {
            const int m = p[0].toInt(), f = p[1].toInt();
            EXPECT_NEAR(window[static_cast<std::size_t>(m) * kWindowFrames + f], p[2].toDouble(),
                        kMelTolerance)
                << "mel " << m << ", frame " << f;
        }
    }
}

TEST_F(RealWhisperTiny, FullWindowTokensEqualTheReference) {
    for (const ClipData& c : clips_) {
        if (!decodedHere(c.clip.name)) continue;
        SCOPED_TRACE(c.clip.name);
        const QJsonObject ref = c.expected["full"].toObject();
        ASSERT_EQ(ref["positions"].toInt(), model_->info().nAudioCtx);
        {
            SCOPED_TRACE("language given: " + c.clip.language);
            expectSameTokens(decode(c, c.clip.language, false), ref["given"].toObject());
        }
        {
            SCOPED_TRACE("language detected");
            expectSameTokens(decode(c, std::nullopt, false), ref["detected"].toObject());
        }
    }
    EXPECT_LE(ties_, kMaxTies) << "more ties than rounding explains";
}

TEST_F(RealWhisperTiny, ShortPathTokensEqualTheTrimmedReference) {
    for (const ClipData& c : clips_) {
        if (!decodedHere(c.clip.name)) continue;
        SCOPED_TRACE(c.clip.name);
        const QJsonObject ref = c.expected["short"].toObject();
        // The reference's encoder saw as many positions as ours does.
        ASSERT_EQ(ref["positions"].toInt(),
                  encodedPositions(std::min<std::size_t>(c.samples.size(), kPaddingSamples), true));
        {
            SCOPED_TRACE("language given: " + c.clip.language);
            expectSameTokens(decode(c, c.clip.language, true), ref["given"].toObject());
        }
        {
            SCOPED_TRACE("language detected");
            expectSameTokens(decode(c, std::nullopt, true), ref["detected"].toObject());
        }
    }
    EXPECT_LE(ties_, kMaxTies) << "more ties than rounding explains";
}

}  // namespace
}  // namespace quorvane::whisper
