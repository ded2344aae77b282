/*
 * Turns one mel window into text and scores. The window is encoded once and a short token prompt
 * is fed in; the logits after the prompt are then kept in the inference state, so each sampling
 * attempt can start from them without decoding the prompt again. Attempts run at rising
 * temperatures until one passes the quality limits, the window counts as silent, or the fallbacks
 * run out. The last attempt becomes the segment. The decoder itself does not change during this,
 * but the state's buffers are overwritten, so two calls must not share a state at the same time.
 */
#include "engine/whisper/window_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorvane::whisper {

namespace {

// Marks a forbidden token: its exponential is zero, so it adds nothing to a sum, and the top-k
// pass skips it.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the upper 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
// result lies in [0, 1) and is never 1.
double uniform(std::uint64_t& rng) {
    return static_cast<double>(splitmix(rng) >> 11) * 0x1.0p-53;
}

// Subtracting the maximum first makes the largest exponent 0, so large logits cannot overflow. An
// input of nothing but -inf returns early, because -inf minus -inf would be NaN. n must be at
// least 1.
float logSumExp(const float* x, std::size_t n) {
    const float mx = *std::max_element(x, x + n);
    if (mx == kNegInf) return kNegInf;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(x[i] - mx));
    return mx + static_cast<float>(std::log(sum));
}

}  // namespace

// Repetitive text compresses well and scores high: 200 bytes packed into 50 give 4. A zlib failure
// yields 0, the same as empty text.
float compressionRatio(const std::string& text) {
    if (text.empty()) return 0.0f;
    // Holds the buffer's capacity on entry to compress and the real compressed length afterwards.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> out(size);
    if (compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                 static_cast<uLong>(text.size())) != Z_OK ||
        size == 0) {
        return 0.0f;
    }
    return static_cast<float>(text.size()) / static_cast<float>(size);
}

// The transformer and vocabulary are held by reference and must outlive the decoder; the options
// are copied.
WindowDecoder::WindowDecoder(const Transformer& tf, const Vocabulary& vocab,
                             const DecodeOptions& options)
    : tf_(tf), vocab_(vocab), opt_(options) {
    if (opt_.maxTokens < 1) throw Error("maxTokens must be at least 1");
    if (opt_.topK < 1) throw Error("topK must be at least 1");
    if (opt_.maxFallbacks < 0) throw Error("maxFallbacks must not be negative");
    // Written as a negated comparison so that NaN is rejected too.
    if (!(opt_.temperature >= 0) || !(opt_.temperatureIncrement >= 0)) {
        throw Error("temperatures must not be negative");
    }
    // An English-only model ignores the requested language. With no language given,
    // forcedLanguage_ stays -1 and decode detects it.
    if (opt_.language && !opt_.language->empty() && vocab_.multilingual()) {
        forcedLanguage_ = vocab_.languageToken(*opt_.language);
        if (forcedLanguage_ < 0) throw UnknownLanguage(*opt_.language);
    }
}

void WindowDecoder::suppress(float* logits, bool first) const {
    // Timestamps are off and no special token may reach the text: everything above
    // end-of-text is forbidden (start tokens, languages, tasks, no-speech, timestamps).
    std::fill(logits + vocab_.eot() + 1, logits + vocab_.size(), kNegInf);
    // End-of-text itself stays allowed except on the first step, where barring it and the space
    // token keeps an attempt from ending before it has any text.
    if (first && opt_.suppressBlank) {
        logits[vocab_.eot()] = kNegInf;
        if (vocab_.spaceToken() >= 0) logits[vocab_.spaceToken()] = kNegInf;
    }
}

// At temperature 0 the largest logit wins, the lowest id on a tie, and rng is not advanced.
// Otherwise the draw is made among the k largest logits.
int WindowDecoder::chooseToken(const float* f, float temperature, std::uint64_t& rng) const {
    const int V = vocab_.size();
    if (temperature <= 0) return static_cast<int>(std::max_element(f, f + V) - f);
    // Top-k by a single pass; k is small.
    constexpr int kMaxK = 64;
    const int k = std::min({opt_.topK, kMaxK, V});
    std::array<int, kMaxK> idx{};
    int have = 0;
    for (int i = 0; i < V; ++i) {
        if (f[i] == kNegInf) continue;
        if (have < k) {
            idx[static_cast<std::size_t>(have++)] = i;
        } else {
            // The kept set is unsorted, so its smallest member is searched for each time. The
            // strict comparison below lets the earlier id stay on a tie.
            int worst = 0;
            for (int j = 1; j < k; ++j) {
                if (f[idx[static_cast<std::size_t>(j)]] < f[idx[static_cast<std::size_t>(worst)]])
                    worst = j;
            }
            if (f[i] > f[idx[static_cast<std::size_t>(worst)]])
                idx[static_cast<std::size_t>(worst)] = i;
        }
    }
    if (have == 0) return vocab_.eot();
    std::sort(idx.begin(), idx.begin() + have);  // deterministic order for the draw
    float mx = kNegInf;
    // Weights are relative to the best logit, so none exceeds 1 even at a tiny temperature. Logits
    // 2 and 1 at temperature 0.5 give weights 1 and about 0.135.
    for (int j = 0; j < have; ++j) mx = std::max(mx, f[idx[static_cast<std::size_t>(j)]]);
    std::array<double, kMaxK> p{};
    double sum = 0;
    for (int j = 0; j < have; ++j) {
        p[static_cast<std::size_t>(j)] =
            std::exp((f[idx[static_cast<std::size_t>(j)]] - mx) / temperature);
        sum += p[static_cast<std::size_t>(j)];
    }
    // Walks the weights until the draw is used up. With weights 1 and 0.135 and a uniform value of
    // 0.9, u starts near 1.02, falls to about 0.02 after the first and below 0 after the second,
    // which is chosen.
    double u = uniform(rng) * sum;
    for (int j = 0; j < have; ++j) {
        u -= p[static_cast<std::size_t>(j)];
        if (u < 0) return idx[static_cast<std::size_t>(j)];
    }
    // Rounding can leave u at zero or just above after the last subtraction.
    return idx[static_cast<std::size_t>(have - 1)];
}

Attempt WindowDecoder::sample(InferenceState& s, int promptLength, float temperature,
                              std::uint64_t seed) const {
    Attempt a;
    a.temperature = temperature;
    const int V = vocab_.size();
    // Prompt and sampled tokens share the text context: with 448 positions and a prompt of 4, at
    // most 444 steps fit, whatever maxTokens says.
    const int maxSteps = std::min(opt_.maxTokens, tf_.dims().textCtx - promptLength);
    a.tokens.reserve(static_cast<std::size_t>(std::max(0, maxSteps)));
    a.probabilities.reserve(a.tokens.capacity());
    std::uint64_t rng = seed;
    const float* logits = s.promptLogits.data();
    for (int step = 0; step < maxSteps; ++step) {
        float* f = s.filtered.data();
        // Filtering works on a copy because promptLogits must stay intact for the next attempt.
        std::copy(logits, logits + V, f);
        suppress(f, step == 0);
        const int tok = chooseToken(f, temperature, rng);
        // Log-probabilities are taken without the temperature, so attempts compare fairly.
        const float lp = f[tok] - logSumExp(f, static_cast<std::size_t>(V));
        if (step == 0) a.firstLogProb = lp;
        a.sumLogProb += lp;
        if (tok == vocab_.eot()) {
            a.endedWithEot = true;
            break;
        }
        a.tokens.push_back(tok);
        a.probabilities.push_back(std::exp(lp));
        // Nothing would read the logits after the last allowed token, so that forward pass is
        // skipped.
        if (step + 1 == maxSteps) break;
        const int one[1] = {tok};
        tf_.decode(s, one, promptLength + step, s.hidden.data());
        tf_.logits(s.hidden.data(), s.logits.data());
        logits = s.logits.data();
    }
    // The extra one counts end-of-text, whose log-probability is in the sum, and keeps the divisor
    // above zero when no token was sampled. Nine tokens with a sum of -5 give -0.5.
    a.avgLogProb = a.sumLogProb / static_cast<float>(a.tokens.size() + 1);
    a.text = vocab_.decode(a.tokens);
    a.compressionRatio = compressionRatio(a.text);
    return a;
}

WindowOutcome WindowDecoder::decode(InferenceState& s, int windowIndex) const {
    WindowOutcome out;
    tf_.encode(s);

    const int S = tf_.dims().state;
    const int V = vocab_.size();
    // Uses the unfiltered logits, since suppress would set the no-speech token to -inf.
    auto noSpeechFrom = [&](const float* logits) {
        const float lse = logSumExp(logits, static_cast<std::size_t>(V));
        return std::exp(logits[vocab_.noSpeech()] - lse);
    };

    std::vector<int> prompt{vocab_.sot()};
    int decoded = 0;  // prompt positions already in the KV cache
    if (vocab_.multilingual()) {
        int lang = forcedLanguage_;
        if (lang < 0) {
            // Detect from [sot] alone, over this model's languages only.
            tf_.decode(s, prompt, 0, s.hidden.data());
            tf_.logits(s.hidden.data(), s.logits.data());
            decoded = 1;
            out.noSpeechProb = noSpeechFrom(s.logits.data());
            const int first = vocab_.sot() + 1;
            lang = first;
            for (int t = first; t < first + vocab_.numLanguages(); ++t) {
                if (s.logits[static_cast<std::size_t>(t)] >
                    s.logits[static_cast<std::size_t>(lang)])
                    lang = t;
            }
        }
        // Stays -1 for an English-only model, for which segment reports "en" without looking at
        // it.
        out.languageToken = lang;
        prompt.push_back(lang);
        prompt.push_back(vocab_.transcribe());
    }
    prompt.push_back(vocab_.noTimestamps());
    const int P = static_cast<int>(prompt.size());

    tf_.decode(s, std::span<const int>(prompt).subspan(static_cast<std::size_t>(decoded)), decoded,
               s.hidden.data());
    // Row 0 belongs to the start token only when the whole prompt was just decoded. After
    // detection the probability is already known and row 0 is the language token.
    if (decoded == 0) {
        tf_.logits(s.hidden.data(), s.logits.data());  // the SOT row
        out.noSpeechProb = noSpeechFrom(s.logits.data());
    }
    // Picks the row of the last prompt token: with four prompt tokens, row 3 if all were decoded
    // here, row 2 if detection had already taken the first.
    tf_.logits(
        s.hidden.data() + static_cast<std::size_t>(P - 1 - decoded) * static_cast<std::size_t>(S),
        s.promptLogits.data());

    // maxFallbacks counts retries, so 0 still makes one attempt. A start of 0, an increment of 0.2
    // and two fallbacks give 0, 0.2 and 0.4.
    for (int i = 0; i <= opt_.maxFallbacks; ++i) {
        const float t = opt_.temperature + opt_.temperatureIncrement * static_cast<float>(i);
        // Every window and attempt draws its own reproducible stream.
        const std::uint64_t seed = opt_.seed ^ (static_cast<std::uint64_t>(windowIndex) << 32) ^
                                   (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull);
        out.attempts.push_back(sample(s, P, t, seed));
        const Attempt& a = out.attempts.back();
        // A silent window is not worth decoding again.
        if (out.noSpeechProb > opt_.noSpeechThreshold && a.avgLogProb < opt_.logProbThreshold) {
            // Both conditions are needed: a high no-speech probability alone does not drop text
            // that was decoded with confidence.
            out.silent = true;
            break;
        }
        // One failed limit is enough for a retry. If all attempts fail, the last is still the
        // result, even when an earlier one scored higher.
        const bool retry = a.compressionRatio > opt_.compressionRatioThreshold ||
                           a.avgLogProb < opt_.logProbThreshold ||
                           a.firstLogProb < opt_.firstTokenLogProbThreshold;
        if (!retry) break;
    }
    return out;
}

std::optional<Segment> WindowDecoder::segment(const WindowOutcome& o) const {
    if (o.silent || o.attempts.empty()) return std::nullopt;
    const Attempt& a = o.attempts.back();
    if (a.text.empty()) return std::nullopt;
    Segment seg;
    seg.text = a.text;
    seg.language = vocab_.multilingual() ? std::string(vocab_.languageCode(o.languageToken)) : "en";
    seg.avgLogProb = a.avgLogProb;
    seg.noSpeechProb = o.noSpeechProb;
    seg.temperature = a.temperature;
    seg.tokens.reserve(a.tokens.size());
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        // A token may end in the middle of a UTF-8 character, so these pieces are bytes that need
        // not be valid text one by one.
        seg.tokens.push_back({std::string(vocab_.tokenBytes(a.tokens[i])), a.probabilities[i]});
    }
    return seg;
}

}  // namespace quorvane::whisper
