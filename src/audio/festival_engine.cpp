#include "audio/festival_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <cstdint>
#include <cstring>

namespace quorvane {

namespace {

struct KnownVoice {
    const char* name;      // selected by (voice_<name>)
    const char* language;  // as SpeechVoice::language
    const char* folder;    // under the voices root
    int quality;
    bool hts;  // speed set through the HTS engine's rate
};

// Only voices a listener through the radio channel understood better than espeak's voice
// for the language are listed: Festival is chosen for nothing else.
// Measured (whisper-base listening, clean channel, word / figure errors): English HTS 19.6 /
// 18.2 % against espeak en-gb's 54.5 / 50.5 %; Italian diphone 61.6 / 72.7 % against espeak
// it's 89.6 / 81.8 % (with noise at 10 dB 97.8 / 80.5 against 91.2 / 83.1: better over the
// two conditions, from 16 Italian replies). The diphone voice ranks with MBROLA's, the HTS
// voice above both.
constexpr KnownVoice knownVoices[] = {
    {"cmu_us_slt_arctic_hts", "en-us", "us/cmu_us_slt_arctic_hts", 3, true},
    {"lp_diphone", "it", "italian/lp_diphone", 2, false},
};

const KnownVoice* known(const QString& name) {
    for (const KnownVoice& v : knownVoices)
        if (name == QLatin1String(v.name)) return &v;
    return nullptr;
}

std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}

std::uint16_t le16(const char* p) {
    std::uint16_t v = 0;
    std::memcpy(&v, p, 2);
    return qFromLittleEndian(v);
}

}  // namespace

FestivalEngine::Paths FestivalEngine::installed() {
    return {QStringLiteral("/usr/bin/text2wave"), QStringLiteral("/usr/share/festival/voices")};
}

FestivalEngine::FestivalEngine(Paths paths) : paths_(std::move(paths)) {}

QList<SpeechVoice> FestivalEngine::voices() const {
    QList<SpeechVoice> list;
    const QFileInfo program(paths_.program);
    if (!program.isFile() || !program.isExecutable()) return list;
    const QDir root(paths_.voicesRoot);
    for (const KnownVoice& v : knownVoices) {
        const QString folder = root.filePath(QLatin1String(v.folder));
        if (!QFileInfo(folder).isDir()) continue;
        list.append(SpeechVoice{QLatin1String(v.name), QLatin1String(v.language), folder, v.quality,
                                SpeechEngine::festival});
    }
    return list;
}

std::optional<FestivalEngine::Speech> FestivalEngine::decodeWav(std::span<const char> bytes) {
    const std::size_t size = bytes.size();
    const char* data = bytes.data();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return std::nullopt;
    int sampleRate = 0;
    bool format = false;
    std::size_t at = 12;
    while (size - at >= 8) {
        const char* chunk = data + at;
        const std::size_t length = le32(chunk + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || size - body < 16) return std::nullopt;
            const char* f = data + body;
            // PCM, one channel, 16 bits, a rate a voice could have.
            if (le16(f) != 1 || le16(f + 2) != 1 || le16(f + 14) != 16) return std::nullopt;
            const std::uint32_t rate = le32(f + 4);
            if (rate < 8000 || rate > 192000) return std::nullopt;
            sampleRate = int(rate);
            format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format) return std::nullopt;
            // Written to a pipe, the header cannot be patched afterwards: the length is 0.
            const std::size_t available = size - body;
            const std::size_t used = (length == 0 || length > available) ? available : length;
            Speech speech;
            speech.sampleRate = sampleRate;
            speech.samples.resize(used / 2);
            for (std::size_t i = 0; i < speech.samples.size(); ++i) {
                const auto sample = static_cast<std::int16_t>(le16(data + body + 2 * i));
                speech.samples[i] = float(sample) / 32768.0f;
            }
            return speech;
        }
        if (length > size - body) return std::nullopt;
        at = body + length + (length & 1);
        if (at > size) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<FestivalEngine::Speech> FestivalEngine::render(
    const QString& text, const SpeechVoice& voice, double speed,
    const std::function<bool()>& stopRequested) const {
    const KnownVoice* v = voice.engine == SpeechEngine::festival ? known(voice.name) : nullptr;
    if (!v) return std::nullopt;
    QStringList arguments{QStringLiteral("-eval"),
                          QStringLiteral("(voice_%1)").arg(QLatin1String(v->name))};
    if (v->hts) {
        // The HTS engine's speech rate: above 1 faster. Only a number goes in here.
        arguments << QStringLiteral("-eval")
                  << QStringLiteral(
                         "(set! hts_engine_params (cons (list \"-r\" %1) "
                         "hts_engine_params))")
                         .arg(QString::number(qBound(0.5, speed, 2.0), 'f', 2));
    } else {
        // Other voices stretch their durations: above 1 slower.
        arguments << QStringLiteral("-eval")
                  << QStringLiteral("(Parameter.set 'Duration_Stretch %1)")
                         .arg(QString::number(1.0 / qBound(0.5, speed, 2.0), 'f', 2));
    }
    QProcess process;
    process.setProgram(paths_.program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::tempPath());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) return std::nullopt;
    // Festival reads bytes, and its voices' letter rules are Latin-1's; other characters
    // would be spelt out as garbage.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) bytes += c.unicode() < 256 ? char(c.unicode()) : ' ';
    process.write(bytes);
    process.closeWriteChannel();

    QByteArray output;
    const auto deadline = std::chrono::steady_clock::now() + renderLimit;
    while (process.state() != QProcess::NotRunning) {
        if (stopRequested() || std::chrono::steady_clock::now() > deadline) {
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        process.waitForFinished(20);
        output += process.readAllStandardOutput();
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    std::optional<Speech> speech = decodeWav(std::span<const char>(output.data(), output.size()));
    if (!speech || speech->samples.empty()) return std::nullopt;
    return speech;
}

}  // namespace quorvane
