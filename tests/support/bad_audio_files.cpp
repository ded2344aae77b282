/*
 * Writes audio files whose headers or samples are out of the ordinary. Two of the writers get a
 * real file from libsndfile through one shared helper, and the FLAC one then patches the finished
 * header in place. The sparse WAV is built by hand: its header is written field by field and the
 * file is then stretched to full length. A file that cannot be opened ends in a
 * std::runtime_error.
 */
#include "support/bad_audio_files.h"

#include <sndfile.h>

#include <QByteArray>
#include <QFile>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace quorvane::testing {

namespace {

// With one channel a frame is one sample, so mono.size() is also the frame count. The file is
// closed before a short write is reported, which releases the handle on both paths.
void writeWithSndfile(const QString& path, int format, int rate, const std::vector<float>& mono) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    const auto frames = static_cast<sf_count_t>(mono.size());
    const bool complete = sf_writef_float(file, mono.data(), frames) == frames;
    sf_close(file);
    if (!complete) throw std::runtime_error("cannot write " + path.toStdString());
}

// The explicit template argument fixes the field width: put<std::uint16_t>(header, 16) adds 2
// bytes, while a plain 16 would go in as a 4-byte int.
template <typename T>
void put(QByteArray& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);  // little-endian hosts
}

}  // namespace

QString writeSparseWav(const QString& path, int rate, int channels, std::uint32_t dataBytes) {
    const auto blockAlign = static_cast<std::uint16_t>(channels * 2);
    QByteArray header("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the data.
    put<std::uint32_t>(header, 36 + dataBytes);
    header.append("WAVEfmt ");
    put<std::uint32_t>(header, 16);
    put<std::uint16_t>(header, 1);  // PCM
    put<std::uint16_t>(header, static_cast<std::uint16_t>(channels));
    put<std::uint32_t>(header, static_cast<std::uint32_t>(rate));
    put<std::uint32_t>(header, static_cast<std::uint32_t>(rate) * blockAlign);
    put<std::uint16_t>(header, blockAlign);
    put<std::uint16_t>(header, 16);
    header.append("data");
    put<std::uint32_t>(header, dataBytes);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size() ||
        !file.resize(header.size() + qint64(dataBytes))) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

QString writeFlacClaiming(const QString& path, std::uint64_t frames) {
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 300 * double(i) / 16000));
    }
    writeWithSndfile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, tone);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open " + path.toStdString());
    QByteArray bytes = file.readAll();
    // STREAMINFO follows "fLaC" and its 4-byte block header; the total-samples field is the low
    // 36 bits of the big-endian 64-bit word at byte 10 of the block.
    if (!bytes.startsWith("fLaC")) throw std::runtime_error("not a FLAC file");
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | std::uint8_t(bytes[18 + i]);
    // Clears the low 36 bits and keeps the upper 28, which describe the stream format. `frames`
    // must be below 2^36, since higher bits would land in those fields.
    word = (word & ~((std::uint64_t{1} << 36) - 1)) | frames;
    for (int i = 7; i >= 0; --i, word >>= 8) bytes[18 + i] = char(word & 0xff);
    // Reading moved the position to the end; without the seek the patched bytes would be appended.
    file.seek(0);
    file.write(bytes);
    return path;
}

QString writeFloatWav(const QString& path, int rate, const std::vector<float>& samples) {
    writeWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, samples);
    return path;
}

}  // namespace quorvane::testing
