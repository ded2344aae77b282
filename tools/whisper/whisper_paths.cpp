// Compares the encoder's two paths through a quantized model on real clips: the byte products
// (the default where the CPU has VNNI) against the float path (weights expanded for sgemm).
// For each clip: the greedy text of both, the log-probability of every token of the float
// path's greedy transcript under both (teacher forcing on the same tokens), and the encoder's
// time on each path.
//   whisper_paths <model.bin> [--threads N] [--language xx] [--planes 1|2|3] <clip.wav>...
// Clips are 16 kHz mono 16-bit PCM WAV files.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/nn/cpu_features.h"
#include "engine/nn/ops.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/window_decoder.h"

namespace {

using namespace quorvane;
using namespace quorvane::whisper;

// Each byte is widened to 32 bits before shifting, so a top byte of 0x80 or more never reaches the
// sign bit of an int. The bytes 80 3E 00 00 give 0x3E80, which is 16000.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The samples of a 16 kHz mono 16-bit PCM WAV file; empty if it is not one.
std::vector<float> readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return {};
    bool format = false;
    // Walks the chunks that follow the 12-byte RIFF/WAVE header. The loop condition guarantees
    // that the 8 bytes of chunk id and size can be read.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = le32(&b[at + 4]);
        const std::size_t body = at + 8;
        // body is at most b.size() here, so the subtraction cannot wrap. A chunk claiming more
        // bytes than remain rejects the whole file, which keeps the reads below in bounds.
        if (size > b.size() - body) return {};
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16) {
            const unsigned channels = b[body + 2] | b[body + 3] << 8;
            const std::uint32_t rate = le32(&b[body + 4]);
            const unsigned bits = b[body + 14] | b[body + 15] << 8;
            const unsigned tag = b[body] | b[body + 1] << 8;
            // The data branch needs this flag, so a data chunk that comes before a matching fmt
            // chunk is skipped and the result ends up empty.
            format = tag == 1 && channels == 1 && rate == 16000 && bits == 16;
        } else if (std::memcmp(&b[at], "data", 4) == 0 && format) {
            // Two bytes make one sample; an odd last byte is dropped.
            std::vector<float> out(size / 2);
            for (std::size_t i = 0; i < out.size(); ++i) {
                // The cast to 16 bits restores the sign: bytes 00 80 form 32768, which becomes
                // -32768 and then -1.0.
                const auto v = std::int16_t(b[body + 2 * i] | b[body + 2 * i + 1] << 8);
                out[i] = float(v) / 32768.0f;
            }
            return out;
        }
        // Chunk bodies are padded to an even length and the size field leaves the pad byte out: a
        // 5-byte body starting at 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return {};
}

// Greedy decoding of the first window, as the tests do it.
Attempt greedy(const WhisperModel& m, const std::vector<float>& audio, const DecodeOptions& opt) {
    // A new state for each call keeps one path's encoder and decoder results out of the other's
    // run.
    const WindowDecoder dec(m.transformer(), m.vocabulary(), opt);
    const auto s = m.newState();
    m.mel(audio).window(0, kWindowFrames, s->mel.data());
    return dec.decode(*s, 0).attempts.at(0);
}

// Log-probabilities of `tokens` after the prompt, and the encoder's time in ms.
std::vector<double> logProbs(const WhisperModel& m, const std::vector<float>& audio,
                             const std::vector<int>& prompt, const std::vector<int>& tokens,
                             double& encodeMs) {
    const auto s = m.newState();
    m.mel(audio).window(0, kWindowFrames, s->mel.data());
    const Transformer& tf = m.transformer();
    const std::size_t S = std::size_t(m.info().nAudioState), V = std::size_t(m.info().nVocab);
    // The clock starts after the mel spectrogram is ready, so the time covers the encoder alone.
    const auto t0 = std::chrono::steady_clock::now();
    tf.encode(*s);
    encodeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    tf.decode(*s, prompt, 0, s->hidden.data());
    // hidden holds S floats per prompt token, and only the last row predicts the first text token.
    // With a 4-token prompt that row starts at 3 * S.
    tf.logits(s->hidden.data() + (prompt.size() - 1) * S, s->logits.data());
    std::vector<double> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Normalizes in place, so the logits must be fresh on each pass: from the prompt at first,
        // then from the token decoded at the end of the previous pass.
        nn::logSoftmaxPortable(s->logits.data(), V);
        out.push_back(s->logits[std::size_t(tokens[i])]);
        const int one[1] = {tokens[i]};
        // Feeds the given token, whatever the model itself would have chosen, so both paths are
        // scored on the same history. After a 4-token prompt, token 0 goes to position 4.
        tf.decode(*s, one, int(prompt.size() + i), s->hidden.data());
        tf.logits(s->hidden.data(), s->logits.data());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr
            << "usage: whisper_paths <model.bin> [--threads N] [--language xx] <clip.wav>...\n";
        return 2;
    }
    LoadOptions load;
    std::string language = "en";
    int planes = Transformer::kIntegerPlanes;
    std::vector<std::string> clips;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            load.threads = std::atoi(argv[++i]);
        else if (a == "--language" && i + 1 < argc)
            language = argv[++i];
        else if (a == "--planes" && i + 1 < argc)
            planes = std::atoi(argv[++i]);
        else
            clips.push_back(a);
    }
    try {
        // The cast gives null for a model of another kind; the throw then lands in the handler
        // below and the exit code is 1.
        const auto model = std::dynamic_pointer_cast<WhisperModel>(Model::load(argv[1], load));
        if (!model) throw std::runtime_error("not a Whisper model");
        Transformer& tf = model->transformer();
        tf.setIntegerProducts(true);
        // Reads the setting back, because the request does not take effect for every file and CPU.
        // Without this check the float path could be compared with itself.
        if (!tf.integerProducts()) {
            std::cerr << "error: this file has no byte path (float encoder weights or no vector "
                         "kernel)\n";
            return 1;
        }
        const Vocabulary& vocab = model->vocabulary();
        // The order matters: start token, language token for multilingual vocabularies only, task,
        // then no timestamps.
        std::vector<int> prompt{vocab.sot()};
        if (vocab.multilingual()) prompt.push_back(vocab.languageToken(language));
        prompt.push_back(vocab.transcribe());
        prompt.push_back(vocab.noTimestamps());
        DecodeOptions opt;
        opt.language = language;
        opt.maxFallbacks = 0;
        std::cout << "kernel " << nn::kernelIsaName(nn::bestKernelIsa()) << ", threads "
                  << load.threads << ", planes " << planes << "\n";
        double worstAll = 0;
        for (const std::string& clip : clips) {
            const auto audio = readWav(clip);
            // One unreadable clip ends the run, though results of earlier clips are already
            // printed.
            if (audio.empty()) {
                std::cerr << "error: " << clip << " is not 16 kHz mono 16-bit PCM\n";
                return 1;
            }
            // The path is a setting on the shared transformer, not on the state, so both float
            // runs must finish before it is switched.
            tf.setIntegerProducts(false);
            const Attempt floatGreedy = greedy(*model, audio, opt);
            double floatMs = 0, byteMs = 0;
            const auto floatLp = logProbs(*model, audio, prompt, floatGreedy.tokens, floatMs);
            tf.setIntegerProducts(true, planes);
            const Attempt byteGreedy = greedy(*model, audio, opt);
            // Scores the float path's tokens, not byteGreedy's, so the two lists have equal length
            // and entry i is the same token in both.
            const auto byteLp = logProbs(*model, audio, prompt, floatGreedy.tokens, byteMs);
            double worst = 0, mean = 0;
            for (std::size_t i = 0; i < floatLp.size(); ++i) {
                const double d = std::abs(byteLp[i] - floatLp[i]);
                worst = std::max(worst, d);
                // Differences of 0.1 and 0.3 give worst 0.3 and mean 0.05 + 0.15 = 0.2. With no
                // tokens the loop is skipped, so nothing is divided by zero and both stay 0.
                mean += d / double(floatLp.size());
            }
            worstAll = std::max(worstAll, worst);
            std::cout << clip << ": " << floatLp.size() << " tokens, log-prob difference max "
                      << worst << " mean " << mean << ", encoder float " << floatMs << " ms, bytes "
                      << byteMs << " ms\n  float: " << floatGreedy.text
                      << "\n  bytes: " << byteGreedy.text << "\n  text "
                      << (floatGreedy.tokens == byteGreedy.tokens ? "identical" : "DIFFERS")
                      << "\n";
        }
        std::cout << "largest log-prob difference " << worstAll << "\n";
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
