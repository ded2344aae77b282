#include "audio/audio_file.h"

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "audio/resampler.h"

namespace quorvane {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void fail(const QString& name, const QString& reason) {
    throw AudioFileError(
        QStringLiteral("Не удалось прочитать аудиофайл «%1»: %2").arg(name, reason).toStdString());
}

QString sndfileReason(SNDFILE* file) {
    // For a file that failed to open, libsndfile keeps the detailed reason globally.
    return QString::fromUtf8(sf_strerror(file)).trimmed();
}

// A file in memory as libsndfile's virtual I/O sees it.
struct MemoryStream {
    std::span<const std::byte> bytes;
    sf_count_t position = 0;

    static sf_count_t length(void* self) {
        return static_cast<sf_count_t>(static_cast<MemoryStream*>(self)->bytes.size());
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        auto* s = static_cast<MemoryStream*>(self);
        const sf_count_t size = static_cast<sf_count_t>(s->bytes.size());
        sf_count_t base = 0;
        if (whence == SEEK_CUR) base = s->position;
        if (whence == SEEK_END) base = size;
        // Out-of-range requests are clamped rather than wrapped; libsndfile checks what it gets.
        if (offset > 0 && base > size - offset) {
            s->position = size;
        } else if (offset < 0 && base < -offset) {
            s->position = 0;
        } else {
            s->position = base + offset;
        }
        return s->position;
    }
    static sf_count_t read(void* destination, sf_count_t count, void* self) {
        auto* s = static_cast<MemoryStream*>(self);
        const sf_count_t size = static_cast<sf_count_t>(s->bytes.size());
        const sf_count_t n = std::clamp<sf_count_t>(std::min(count, size - s->position), 0, size);
        if (n > 0) std::memcpy(destination, s->bytes.data() + s->position, std::size_t(n));
        s->position += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return static_cast<MemoryStream*>(self)->position; }
};

// Streams the file through downmix and resampler in fixed chunks: nothing is sized from the
// header except the bound of the result, so a lying header cannot cause a huge allocation.
std::vector<float> convert(SNDFILE* file, const SF_INFO& info, const QString& name,
                           std::size_t maxSamples) {
    if (info.channels <= 0 || info.samplerate <= 0) {
        fail(name, QStringLiteral("неверный заголовок (каналы: %1, частота: %2)")
                       .arg(info.channels)
                       .arg(info.samplerate));
    }
    if (info.frames < 0 ||
        static_cast<std::uint64_t>(info.frames) > std::numeric_limits<std::uint32_t>::max()) {
        fail(name, QStringLiteral("файл слишком длинный (больше 4294967295 кадров)"));
    }
    const auto frames = static_cast<std::uint64_t>(info.frames);
    const std::size_t bound = AudioFile::capacity(frames, info.samplerate);
    // At low sample rates a short file can stand for hours of 16 kHz samples.
    if (bound - 1024 >= maxSamples) {
        fail(name, QStringLiteral("файл слишком длинный (не меньше %1 отсчётов при 16 кГц)")
                       .arg(maxSamples));
    }
    // No recording is made below 1 kHz; a header that claims so turns a few hundred bytes into
    // minutes of upsampled audio (and minutes of recognition).
    if (info.samplerate < AudioFile::minimumRate) {
        fail(name, QStringLiteral("неподдерживаемая частота дискретизации: %1 Гц (нужно не меньше "
                                  "%2 Гц)")
                       .arg(info.samplerate)
                       .arg(AudioFile::minimumRate));
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    const std::size_t chunkFrames = std::max<std::size_t>(1, 65536 / channels);

    std::vector<float> interleaved(chunkFrames * channels);
    std::vector<float> mono(chunkFrames);
    std::optional<Resampler> resampler;
    try {
        if (info.samplerate != static_cast<int>(AudioFile::targetRate)) {
            resampler.emplace(info.samplerate, AudioFile::targetRate);
        }
    } catch (const std::exception& e) {
        fail(name, QString::fromUtf8(e.what()));
    }

    std::vector<float> out;
    std::uint64_t consumed = 0;
    while (consumed < frames && out.size() < bound) {
        const auto want =
            static_cast<sf_count_t>(std::min<std::uint64_t>(chunkFrames, frames - consumed));
        const sf_count_t got = sf_readf_float(file, interleaved.data(), want);
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
            mono[i] = sum / static_cast<float>(channels);
        }
        const std::span<const float> chunk(mono.data(), n);
        if (resampler) {
            resampler->process(chunk, out);
        } else {
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        consumed += n;
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) fail(name, sndfileReason(file));
    if (resampler) resampler->flush(out);

    // The flushed converter yields the duration of what was read, rounded to whole samples;
    // holding the length to that keeps it independent of the converter's version.
    const auto rate = static_cast<std::uint64_t>(info.samplerate);
    const std::uint64_t exact = (consumed * 16000 + rate / 2) / rate;
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(exact, bound)), 0.0f);
    return out;
}

}  // namespace

std::size_t AudioFile::capacity(std::uint64_t frames, double sampleRate) {
    return static_cast<std::size_t>(static_cast<double>(frames) * targetRate / sampleRate) + 1024;
}

std::vector<float> AudioFile::load(const QString& path) {
    const QString name = QDir::toNativeSeparators(path);
    const QFileInfo fileInfo(path);
    if (!fileInfo.exists()) fail(name, QStringLiteral("файл не найден"));
    if (fileInfo.isDir()) fail(name, QStringLiteral("это папка, а не файл"));
    SF_INFO info{};
    SndfilePtr file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
    if (!file) fail(name, sndfileReason(nullptr));
    return convert(file.get(), info, name, std::numeric_limits<std::uint32_t>::max());
}

std::vector<float> AudioFile::decode(std::span<const std::byte> bytes, std::size_t maxSamples) {
    const QString name = QStringLiteral("<память>");
    MemoryStream stream{bytes};
    SF_VIRTUAL_IO io{&MemoryStream::length, &MemoryStream::seek, &MemoryStream::read,
                     &MemoryStream::write, &MemoryStream::tell};
    SF_INFO info{};
    SndfilePtr file(sf_open_virtual(&io, SFM_READ, &info, &stream));
    if (!file) fail(name, sndfileReason(nullptr));
    return convert(file.get(), info, name, maxSamples);
}

}  // namespace quorvane
