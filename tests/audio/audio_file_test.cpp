/*
 * Exercises AudioFile, which turns an audio file or its bytes into mono float samples at 16 kHz.
 * Most tests write a synthetic wave with libsndfile into a temporary directory, load it, and check
 * the number of samples and the level. The rest check refusals, with loadError turning the
 * exception into text that can be searched for its Russian reason. Sparse files and headers that
 * claim more than the file holds let the length limits be tested without huge recordings.
 */
#include "audio/audio_file.h"
#include "support/bad_audio_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <numbers>
#include <vector>

using quorvane::AudioFile;
using quorvane::AudioFileError;

namespace {

// Interleaved frames: channel c of frame i is wave(i, c).
template <typename Wave>
QString writeFile(const QString& path, int format, int rate, int channels, std::size_t frames,
                  Wave wave) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // A failed EXPECT does not leave the function, and ASSERT cannot be used where a value is
    // returned, so this return keeps the null handle from the calls below.
    if (!f) return path;
    std::vector<float> data(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) data[i * channels + c] = wave(i, c);
    }
    // Both counts are in frames, not single values: n stereo frames use 2n floats from data.
    EXPECT_EQ(sf_writef_float(f, data.data(), sf_count_t(frames)), sf_count_t(frames));
    // Closing completes the header and flushes the data, so the file may be read only after this.
    sf_close(f);
    return path;
}

// The channel index is ignored, so all channels carry the same wave and averaging them keeps the
// amplitude. The capture is by value because the lambda outlives the arguments.
auto sine(double rate, double freq, float amplitude) {
    return [=](std::size_t i, int) {
        return amplitude * float(std::sin(2 * std::numbers::pi * freq * double(i) / rate));
    };
}

// Root mean square over the half-open range from..to, which must lie inside the vector and not be
// empty, or the division is by zero. A sine of amplitude A gives A / sqrt(2), so 0.5 gives about
// 0.354.
double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double acc = 0;
    for (std::size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
    return std::sqrt(acc / double(to - from));
}

// Returns the message of a failed load, or "no error" when it succeeds. An exception of another
// type is not caught here and so fails the calling test.
std::string loadError(const QString& path) {
    try {
        AudioFile::load(path);
    } catch (const AudioFileError& e) {
        return e.what();
    }
    return "no error";
}

// GoogleTest builds a new fixture for each test, so each gets its own directory, deleted with the
// fixture, and file names may repeat from test to test.
class AudioFileTest : public ::testing::Test {
  protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

}  // namespace

TEST(AudioFileCapacity, IsTheTruncatedLengthPlusHeadroom) {
    // The capacity is frames * 16000 / rate cut to a whole number, plus 1024: one second at 44100
    // Hz gives 16000 + 1024 = 17024.
    EXPECT_EQ(AudioFile::capacity(44100, 44100), 17024u);
    EXPECT_EQ(AudioFile::capacity(0, 8000), 1024u);
    // 22049 * 16000 / 22050 is 15999.27, so the cut shows as 15999; rounding up would give one
    // more.
    EXPECT_EQ(AudioFile::capacity(22049, 22050), 15999u + 1024u);
    // The result no longer fits in 32 bits, so the sum has to be done in a wider type.
    EXPECT_EQ(AudioFile::capacity(4294967295u, 16000), 4294968319u);
}

TEST_F(AudioFileTest, OneSecondAt44100GivesExactly16000Samples) {
    const auto file = writeFile(path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44100,
                                sine(44100, 440, 0.5f));
    const auto samples = AudioFile::load(file);
    ASSERT_EQ(samples.size(), 16000u);
    // The first and last thousand samples are left out, since a resampling filter lacks neighbours
    // at the ends and the level there may differ.
    EXPECT_NEAR(rms(samples, 1000, 15000), 0.5 / std::sqrt(2.0), 0.005);
}

TEST_F(AudioFileTest, LengthIsTheDurationAtEveryRateAndFormat) {
    struct Case {
        int format, rate, channels;
        std::size_t frames;
    };
    const Case cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, 2960},     // 0.37 s
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 22050, 2, 22049},  // odd length
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6, 48000 * 2},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, 1, 33333},
        {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 44100},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 12345},
    };
    for (const Case& c : cases) {
        const auto file = writeFile(path("case.snd"), c.format, c.rate, c.channels, c.frames,
                                    sine(c.rate, 300, 0.4f));
        const auto samples = AudioFile::load(file);
        // Rounded to the nearest sample, halves upward: 33333 frames at 96000 Hz make 5555.5 and
        // so 5556, while 22049 frames at 22050 Hz make 15999.27 and so 15999.
        const auto expected = std::size_t(std::llround(double(c.frames) * 16000.0 / c.rate));
        EXPECT_EQ(samples.size(), expected) << c.rate << " Hz, " << c.channels << " channels";
        // More than 4000 samples leave over 2000 between the two margins below, and keep the
        // unsigned subtraction from wrapping.
        ASSERT_GT(samples.size(), 4000u);
        EXPECT_NEAR(rms(samples, 1000, samples.size() - 1000), 0.4 / std::sqrt(2.0), 0.01)
            << c.rate << " Hz";
        // The cases share one path; with the old file gone, a failed write in the next case cannot
        // pass by loading this one.
        QFile::remove(file);
    }
}

TEST_F(AudioFileTest, At16kHzTheSamplesPassUnchanged) {
    // The values are multiples of 1/128 from -100/128 to 99/128, which a float holds exactly, so
    // the comparison below needs no tolerance and shows up even slight filtering or rescaling.
    const auto wave = [](std::size_t i, int) { return float(int(i % 200) - 100) / 128.0f; };
    const auto file =
        writeFile(path("same.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, 3000, wave);
    const auto samples = AudioFile::load(file);
    ASSERT_EQ(samples.size(), 3000u);
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], wave(i, 0)) << i;
}

TEST_F(AudioFileTest, OppositeStereoChannelsAverageToSilence) {
    const auto tone = sine(44100, 1000, 0.8f);
    const auto file =
        writeFile(path("opposite.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 44100,
                  [&](std::size_t i, int c) { return c ? -tone(i, 0) : tone(i, 0); });
    const auto samples = AudioFile::load(file);
    ASSERT_EQ(samples.size(), 16000u);
    // The comparison is by magnitude, so the element found may be negative and needs a second abs.
    // Dereferencing it relies on the size assertion above, as an empty vector has no largest
    // element.
    const float peak =
        std::abs(*std::max_element(samples.begin(), samples.end(),
                                   [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LT(peak, 1e-6f);
}

TEST_F(AudioFileTest, ChannelsAreAveragedNotSummed) {
    // Left carries the tone, right is silent: the mono signal has half the amplitude.
    const auto tone = sine(48000, 500, 0.6f);
    const auto file = writeFile(path("left.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 48000,
                                [&](std::size_t i, int c) { return c ? 0.0f : tone(i, 0); });
    const auto samples = AudioFile::load(file);
    EXPECT_NEAR(rms(samples, 1000, 15000), 0.3 / std::sqrt(2.0), 0.005);
}

TEST_F(AudioFileTest, EmptyFileGivesNoSamples) {
    const auto file = writeFile(path("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0,
                                sine(44100, 1, 1));
    // A valid header with no frames is a normal result, unlike a file or buffer of zero bytes,
    // which raises an error.
    EXPECT_TRUE(AudioFile::load(file).empty());
}

TEST_F(AudioFileTest, MemoryDecodingEqualsFileLoading) {
    const auto file = writeFile(path("mem.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 2,
                                11025, sine(22050, 700, 0.3f));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The span only refers to the bytes, so the QByteArray must stay alive and unchanged while
    // decode reads it.
    const auto fromMemory = AudioFile::decode(std::as_bytes(std::span(bytes.data(), bytes.size())));
    EXPECT_EQ(fromMemory, AudioFile::load(file));
    // 11025 frames at 22050 Hz last half a second, hence 8000 samples.
    EXPECT_EQ(fromMemory.size(), 8000u);
}

TEST_F(AudioFileTest, FilesLongerThan32BitFramesAreRefused) {
    // An RF64 file of 4.5e9 one-byte frames, sparse on disk: refused from its header, unread.
    const quint64 frames = 4'500'000'000ull;
    QByteArray header;
    // These helpers append a value as it lies in memory. RF64 fields are little-endian, so the
    // header comes out right on a little-endian machine.
    auto u16 = [&](quint16 v) { header.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](quint32 v) { header.append(reinterpret_cast<const char*>(&v), 4); };
    auto u64 = [&](quint64 v) { header.append(reinterpret_cast<const char*>(&v), 8); };
    const quint64 headerSize = 80;
    header.append("RF64");
    // In RF64 the value 0xFFFFFFFF in a 32-bit size field sends the reader to the ds64 chunk for
    // the real size; the data chunk below does the same.
    u32(0xFFFFFFFF);
    header.append("WAVEds64");
    // The ds64 body is three 64-bit values and a 32-bit table length, 28 bytes in all. First comes
    // the file size less the opening 8 bytes, then the data bytes and the frame count, which are
    // equal because a frame is one byte.
    u32(28);
    u64(headerSize - 8 + frames);
    u64(frames);
    u64(frames);
    u32(0);
    header.append("fmt ");
    u32(16);
    u16(1);     // PCM
    u16(1);     // channels
    u32(8000);  // rate
    u32(8000);  // bytes per second
    u16(1);     // block
    u16(8);     // bits
    header.append("data");
    u32(0xFFFFFFFF);
    // The constant went into the ds64 chunk before the header was finished, so it is checked here
    // against the bytes really appended. A wrong value would also shift the end of the file.
    ASSERT_EQ(quint64(header.size()), headerSize);
    QFile big(path("long.wav"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(header);
    ASSERT_TRUE(big.resize(qint64(headerSize + frames)));
    big.close();
    EXPECT_NE(loadError(path("long.wav")).find("4294967295"), std::string::npos)
        << loadError(path("long.wav"));
}

TEST_F(AudioFileTest, OutputBeyond32BitSamplesIsRefused) {
    // 300 000 frames at 1 Hz would be 4.8e9 samples at 16 kHz: refused before any is made.
    const auto file = writeFile(path("slow.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 1, 300000,
                                [](std::size_t, int) { return 0.0f; });
    // A rate of 1 Hz is refused on short files too, as the next test shows, but here the message
    // must name the length.
    EXPECT_NE(loadError(file).find("слишком длинный"), std::string::npos) << loadError(file);
}

TEST_F(AudioFileTest, SampleRatesBelowOneKilohertzAreRefused) {
    // A 1 Hz header on a few hundred bytes would otherwise stand for a quarter of an hour of
    // 16 kHz samples (a file the fuzzer found).
    for (const int rate : {1, 999}) {
        // 1010 frames last 1010 seconds at 1 Hz, far below the four-hour limit, so the rate is the
        // only ground for refusal.
        const auto file = writeFile(path("slow.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, rate, 1,
                                    1010, [](std::size_t, int) { return 0.25f; });
        EXPECT_NE(loadError(file).find("частота дискретизации"), std::string::npos)
            << rate << ": " << loadError(file);
    }
    // Together with 999 above this fixes the boundary: 1000 Hz is still accepted, and its 1000
    // frames become one second of 16000 samples.
    const auto lowest = writeFile(path("lowest.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 1,
                                  1000, sine(1000, 100, 0.5f));
    EXPECT_EQ(AudioFile::load(lowest).size(), 16000u);
}

TEST_F(AudioFileTest, MemoryDecodingHonoursItsSampleLimit) {
    const auto file = writeFile(path("second.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                44100, sine(44100, 440, 0.5f));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto view = std::as_bytes(std::span(bytes.data(), bytes.size()));
    // The limit counts samples at 16 kHz, not the 44100 frames of the file, and is inclusive:
    // 16000 just fits, while 15999 throws instead of returning a shortened result.
    EXPECT_EQ(AudioFile::decode(view, 16000).size(), 16000u);
    EXPECT_THROW(AudioFile::decode(view, 15999), AudioFileError);
}

TEST_F(AudioFileTest, UnreadableFilesRaiseReadableErrors) {
    QFile text(path("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not audio at all, only text that happens to end in .wav\n");
    text.close();
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, leaving zero bytes on disk.
    QFile(path("zero.wav")).open(QIODevice::WriteOnly);
    const auto full = writeFile(path("cut.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 100,
                                sine(16000, 100, 0.5f));
    QFile cut(full);
    ASSERT_TRUE(cut.resize(20));  // inside the header

    struct Case {
        QString file;
        const char* reason;
    };
    const Case cases[] = {
        {path("missing.wav"), "файл не найден"},
        {dir.path(), "это папка"},
        {path("notes.wav"), "формат файла не распознан (Format not recognised"},
        {path("zero.wav"), ""},
        {full, ""},
    };
    for (const Case& c : cases) {
        const std::string message = loadError(c.file);
        EXPECT_NE(message.find("Не удалось прочитать аудиофайл «"), std::string::npos) << message;
        EXPECT_NE(message.find(QDir::toNativeSeparators(c.file).toStdString()), std::string::npos)
            << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_GT(message.size(), QDir::toNativeSeparators(c.file).toUtf8().size() + 40) << message;
        // The reason is said in Russian first; libsndfile's English comes after, if at all.
        const QString text = QString::fromStdString(message);
        // Points just past the separator. If it is missing, indexOf gives -1 and the sum is 2,
        // which the assertion below stops before at() is reached; a match gives at least 3.
        const qsizetype reason = text.indexOf(QStringLiteral("»: ")) + 3;
        ASSERT_GT(reason, 2) << message;
        EXPECT_EQ(text.at(reason).script(), QChar::Script_Cyrillic) << message;
    }
    // An empty span has no header to recognise, so it is an error and not an empty recording.
    EXPECT_THROW(AudioFile::decode({}), AudioFileError);
}

TEST_F(AudioFileTest, OnlyRegularFilesAreReadAndNothingWaitsForAWriter) {
    const QString fifo = path("radio.wav");
    // A plain blocking open of a FIFO for reading waits until someone opens it for writing. Nobody
    // does so here, so a loader that opened first and checked the file type later would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
    const QString socketPath = path("socket.wav");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short array of fixed size. Copying at most one byte less than that into the
    // zeroed structure keeps the path terminated.
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(),
                 sizeof address.sun_path - 1);
    // Binding is what creates the socket's entry in the directory; it needs no listener to be
    // found there.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto regular = writeFile(path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1,
                                   1600, sine(16000, 300, 0.5f));
    // Links are judged by what they lead to: the one to the FIFO is refused, the one to the tone
    // is read, and the one whose target does not exist counts as a missing file.
    ASSERT_TRUE(QFile::link(fifo, path("link-to-fifo.wav")));
    ASSERT_TRUE(QFile::link(regular, path("link-to-tone.wav")));
    ASSERT_TRUE(QFile::link(path("gone.wav"), path("dangling.wav")));

    struct Case {
        QString file;
        const char* reason;  // empty: the file is read
    };
    const Case cases[] = {
        {fifo, "не обычный файл"},
        {path("link-to-fifo.wav"), "не обычный файл"},
        {socketPath, "не обычный файл"},
        {QStringLiteral("/dev/zero"), "не обычный файл"},
        {path("dangling.wav"), "файл не найден"},
        {path("link-to-tone.wav"), ""},
    };
    for (const Case& c : cases) {
        // The load runs on its own thread so that a hang can be timed. A future from std::async
        // waits for its task when destroyed, so a stuck load has to be released before the loop
        // can go on.
        auto pending = std::async(std::launch::async, [file = c.file] { return loadError(file); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Give the blocked open its writer so the test can end, then report the hang.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK, opening a FIFO for writing fails when no reader has it open, so the
            // descriptor may be negative.
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << c.file.toStdString() << " blocked the reader";
            pending.wait();
            continue;
        }
        const std::string message = pending.get();
        if (*c.reason == '\0') {
            EXPECT_EQ(message, "no error") << c.file.toStdString();
        } else {
            EXPECT_NE(message.find("Не удалось прочитать аудиофайл «"), std::string::npos);
            EXPECT_NE(message.find(c.reason), std::string::npos)
                << c.file.toStdString() << ": " << message;
        }
    }
    ::close(sock);
}

TEST_F(AudioFileTest, FilesLongerThanFourHoursAreRefusedFromTheirHeader) {
    // Sparse files and lying headers: each is refused before a sample is decoded, so these cost
    // neither disk nor memory nor time.
    using quorvane::testing::writeFlacClaiming;
    struct Case {
        QString file;
        const char* length;
    };
    // Lengths are rounded up to a whole second, and zero parts are left out. 0xFFFFFF00 bytes of
    // 16-bit stereo at 44100 Hz are 24347.9 seconds, shown as 6 h 45 min 48 s; a single sample
    // over four hours already reads 4 h 1 s.
    const Case cases[] = {
        {quorvane::testing::writeSparseWav(path("five-hours.wav"), 16000, 1, 5u * 3600 * 32000),
         "5 ч звука"},
        {quorvane::testing::writeSparseWav(path("four-gigabytes.wav"), 44100, 2, 0xFFFFFF00u),
         "6 ч 45 мин 48 с"},
        {writeFlacClaiming(path("claims.flac"), quint64{5} * 3600 * 16000 + 16000 * 90),
         "5 ч 1 мин 30 с"},
        {writeFlacClaiming(path("just-over.flac"), AudioFile::maxSamples + 1), "4 ч 1 с"},
    };
    for (const Case& c : cases) {
        const std::string message = loadError(c.file);
        EXPECT_NE(message.find("файл слишком длинный"), std::string::npos) << message;
        EXPECT_NE(message.find(c.length), std::string::npos) << message;
        EXPECT_NE(message.find("не больше 4 ч"), std::string::npos) << message;
    }
}

TEST_F(AudioFileTest, AHeaderPromisingMoreThanTheFileHoldsGivesWhatIsThere) {
    // Two hours claimed, one second present: the result is the second, not two hours of room.
    const auto samples =
        AudioFile::load(quorvane::testing::writeFlacClaiming(path("short.flac"), 2 * 3600 * 16000));
    EXPECT_EQ(samples.size(), 16000u);
    // The bound is about 2.1 million samples. Room reserved from the header's claim would be 115.2
    // million, so this fails if the claim is believed.
    EXPECT_LT(samples.capacity(), std::size_t{2} << 20);
}

TEST_F(AudioFileTest, SamplesThatAreNotNumbersAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int channels;
        float left, right;
        int rate;
    };
    const Case cases[] = {
        {1, nan, 0, 16000},    {1, inf, 0, 44100},
        {1, -inf, 0, 16000},   {2, 0.1f, nan, 48000},  // one channel is enough
        {2, inf, -inf, 16000},  // opposite infinities must not cancel into a number
    };
    for (const Case& c : cases) {
        // One bad frame sits among 8000 good ones, so the whole file has to be examined and not
        // only its start.
        const auto file = writeFile(path("bad.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate,
                                    c.channels, 8000, [&](std::size_t i, int channel) {
                                        if (i != 4321) return 0.25f;
                                        return channel ? c.right : c.left;
                                    });
        const std::string message = loadError(file);
        EXPECT_NE(message.find("NaN или бесконечность"), std::string::npos)
            << c.left << "/" << c.right << ": " << message;
        // The number counts frames of the file, not output samples: at 48000 Hz it is still 4321,
        // where the resampled position would be about 1440.
        EXPECT_NE(message.find("кадре 4321"), std::string::npos) << message;
    }
    // Loud but finite samples are not this error.
    const auto loud = writeFile(path("loud.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, 800,
                                [](std::size_t, int) { return 3.0e5f; });
    EXPECT_EQ(AudioFile::load(loud).size(), 800u);
}
