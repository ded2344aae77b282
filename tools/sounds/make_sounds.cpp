// Writes the program's two short sounds as 16-bit mono WAV files into the given folder:
// alert.wav, a bright two-note chime that stands out from radio chatter, and beep.wav, a short
// neutral tone for refused actions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;

void put(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool writeWav(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);  // fmt chunk size
    put(out, 1, 2);   // PCM
    put(out, 1, 2);   // mono
    put(out, rate, 4);
    put(out, rate * 2, 4);  // bytes per second
    put(out, 2, 2);         // block align
    put(out, 16, 2);        // bits per sample
    out.write("data", 4);
    put(out, dataBytes, 4);
    for (float s : samples) {
        const float clamped = std::clamp(s, -1.0f, 1.0f);
        put(out,
            static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767))), 2);
    }
    return static_cast<bool>(out);
}

// A struck note: fundamental plus two soft partials, fast attack, exponential decay.
void addNote(std::vector<float>& s, double start, double freq, double length, float level) {
    const auto from = static_cast<std::size_t>(start * rate);
    const auto n = static_cast<std::size_t>(length * rate);
    if (s.size() < from + n) s.resize(from + n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double attack = std::min(1.0, t / 0.004);
        const double envelope = attack * std::exp(-t * 5.0);
        const double w = 2 * std::numbers::pi * freq * t;
        const double v = std::sin(w) + 0.35 * std::sin(2 * w) + 0.12 * std::sin(3 * w);
        s[from + i] += static_cast<float>(level * envelope * v / 1.47);
    }
}

std::vector<float> chime() {
    std::vector<float> s;
    addNote(s, 0.00, 1318.5, 0.45, 0.6f);  // E6
    addNote(s, 0.18, 987.8, 0.55, 0.6f);   // B5
    return s;
}

std::vector<float> beep() {
    const double length = 0.15, fade = 0.005;
    std::vector<float> s(static_cast<std::size_t>(length * rate));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        const double edge = std::min({1.0, t / fade, (length - t) / fade});
        s[i] = static_cast<float>(0.5 * edge * std::sin(2 * std::numbers::pi * 880.0 * t));
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (!writeWav(folder + "/alert.wav", chime()) || !writeWav(folder + "/beep.wav", beep())) {
        std::fprintf(stderr, "cannot write the sounds into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
