#include "audio/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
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

struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

[[noreturn]] void fail(const QString& name, const QString& reason) {
    throw AudioFileError(
        QStringLiteral("Не удалось прочитать аудиофайл «%1»: %2").arg(name, reason), reason);
}

QString sndfileReason(SNDFILE* file) {
    // For a file that failed to open, libsndfile keeps the detailed reason globally. Its text
    // is English: said in Russian first for the kinds it has, its own words after.
    const QString detail = QString::fromUtf8(sf_strerror(file)).trimmed();
    QString said;
    switch (sf_error(file)) {
        case SF_ERR_UNRECOGNISED_FORMAT:
            said = QStringLiteral("формат файла не распознан");
            break;
        case SF_ERR_MALFORMED_FILE:
            said = QStringLiteral("файл повреждён");
            break;
        case SF_ERR_UNSUPPORTED_ENCODING:
            said = QStringLiteral("кодировка звука не поддерживается");
            break;
        case SF_ERR_SYSTEM:
            said = QStringLiteral("ошибка чтения");
            break;
        default:
            said = QStringLiteral("ошибка libsndfile");
            break;
    }
    return detail.isEmpty() ? said : said + QStringLiteral(" (") + detail + u')';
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

// "4 ч", "1 ч 30 мин", "2 мин 5 с", "1 с": how long a file or a limit is, in whole seconds.
QString describeDuration(std::uint64_t seconds) {
    const std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    QStringList parts;
    if (hours) parts << QStringLiteral("%1 ч").arg(hours);
    if (minutes) parts << QStringLiteral("%1 мин").arg(minutes);
    if (rest || parts.isEmpty()) parts << QStringLiteral("%1 с").arg(rest);
    return parts.join(QLatin1Char(' '));
}

// The samples of one chunk go to `out`, never beyond `limit` samples in all: `out` was reserved
// for exactly that many, so it is never reallocated.
void append(std::vector<float>& out, std::span<const float> samples, std::size_t limit) {
    const std::size_t room = limit - std::min(limit, out.size());
    out.insert(out.end(), samples.begin(), samples.begin() + std::min(room, samples.size()));
}

// Streams the file through downmix and resampler in fixed chunks. The only buffer sized from the
// header is the result, and only after the header's length has been checked against the limit;
// a header that claims more than the file holds costs address space, not memory.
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
    const auto rate = static_cast<std::uint64_t>(info.samplerate);
    // The length at 16 kHz, rounded as the flushed converter rounds it. At low sample rates a
    // short file can stand for hours of 16 kHz samples.
    const auto lengthAt16k = [rate](std::uint64_t n) { return (n * 16000 + rate / 2) / rate; };
    const std::uint64_t length = lengthAt16k(frames);
    if (length > maxSamples) {
        fail(name, QStringLiteral("файл слишком длинный: %1 звука, можно не больше %2 (%3 отсчётов "
                                  "при 16 кГц)")
                       .arg(describeDuration((frames + rate - 1) / rate),
                            describeDuration(maxSamples / 16000))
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
    std::vector<float> converted;
    try {
        if (info.samplerate != static_cast<int>(AudioFile::targetRate)) {
            resampler.emplace(info.samplerate, AudioFile::targetRate);
            converted.resize(resampler->maxOutput(chunkFrames));
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        fail(name, QString::fromUtf8(e.what()));
    }

    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(length));
    std::uint64_t consumed = 0;
    while (consumed < frames && out.size() < length) {
        const auto want =
            static_cast<sf_count_t>(std::min<std::uint64_t>(chunkFrames, frames - consumed));
        const sf_count_t got = sf_readf_float(file, interleaved.data(), want);
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got);
        bool finite = true;
        for (std::size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
            finite = finite && std::isfinite(sum);
            mono[i] = sum / static_cast<float>(channels);
        }
        if (!finite) {
            // A float file with NaN or infinite samples is damaged; decoding it would look like
            // silence to the recogniser.
            const auto bad = std::find_if(mono.begin(), mono.begin() + std::ptrdiff_t(n),
                                          [](float v) { return !std::isfinite(v); });
            fail(name, QStringLiteral("файл повреждён: отсчёт в кадре %1 не число (NaN или "
                                      "бесконечность)")
                           .arg(consumed + std::uint64_t(bad - mono.begin())));
        }
        const std::span<const float> chunk(mono.data(), n);
        if (resampler) {
            const std::size_t written = resampler->process(chunk, std::span<float>(converted));
            append(out, std::span<const float>(converted.data(), written), length);
        } else {
            append(out, chunk, length);
        }
        consumed += n;
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) fail(name, sndfileReason(file));
    if (resampler) {
        std::vector<float> tail;
        resampler->flush(tail);
        append(out, tail, length);
    }

    // The flushed converter yields the duration of what was read, rounded to whole samples;
    // holding the length to that keeps it independent of the converter's version.
    out.resize(static_cast<std::size_t>(lengthAt16k(consumed)), 0.0f);
    // A header that promised more than the file held left unused room behind.
    if (out.capacity() - out.size() > (std::size_t{1} << 20)) out.shrink_to_fit();
    return out;
}

// Opens a regular file (links followed) for libsndfile. O_NONBLOCK keeps a FIFO or a device
// from blocking the open; such files are refused right after, without reading from them.
int openRegularFile(const QString& path, const QString& name) {
    const QString notRegular = QStringLiteral("это не обычный файл (канал, устройство или сокет)");
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) fail(name, QStringLiteral("файл не найден"));
        if (error == EACCES || error == EPERM) fail(name, QStringLiteral("нет прав на чтение"));
        if (error == ENXIO || error == ENODEV) fail(name, notRegular);
        fail(name, QStringLiteral("не удалось открыть файл (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool directory = S_ISDIR(st.st_mode);
        ::close(fd);
        if (directory) fail(name, QStringLiteral("это папка, а не файл"));
        fail(name, notRegular);
    }
    // Reads of a regular file never block; clearing the flag keeps libsndfile's view plain.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

[[noreturn]] void outOfMemory(const QString& name) {
    fail(name, QStringLiteral("недостаточно памяти, чтобы прочитать файл целиком"));
}

}  // namespace

std::size_t AudioFile::capacity(std::uint64_t frames, double sampleRate) {
    return static_cast<std::size_t>(static_cast<double>(frames) * targetRate / sampleRate) + 1024;
}

std::vector<float> AudioFile::load(const QString& path) {
    const QString name = QDir::toNativeSeparators(path);
    const Descriptor descriptor{openRegularFile(path, name)};
    SF_INFO info{};
    SndfilePtr file(sf_open_fd(descriptor.fd, SFM_READ, &info, SF_FALSE));
    if (!file) fail(name, sndfileReason(nullptr));
    try {
        return convert(file.get(), info, name, maxSamples);
    } catch (const std::bad_alloc&) {
        outOfMemory(name);
    }
}

std::vector<float> AudioFile::decode(std::span<const std::byte> bytes, std::size_t maxSamples) {
    const QString name = QStringLiteral("<память>");
    MemoryStream stream{bytes};
    SF_VIRTUAL_IO io{&MemoryStream::length, &MemoryStream::seek, &MemoryStream::read,
                     &MemoryStream::write, &MemoryStream::tell};
    SF_INFO info{};
    SndfilePtr file(sf_open_virtual(&io, SFM_READ, &info, &stream));
    if (!file) fail(name, sndfileReason(nullptr));
    try {
        return convert(file.get(), info, name, maxSamples);
    } catch (const std::bad_alloc&) {
        outOfMemory(name);
    }
}

}  // namespace quorvane
