#include "audio/audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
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
    if (!f) return path;
    std::vector<float> data(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) data[i * channels + c] = wave(i, c);
    }
    EXPECT_EQ(sf_writef_float(f, data.data(), sf_count_t(frames)), sf_count_t(frames));
    sf_close(f);
    return path;
}

auto sine(double rate, double freq, float amplitude) {
    return [=](std::size_t i, int) {
        return amplitude * float(std::sin(2 * std::numbers::pi * freq * double(i) / rate));
    };
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double acc = 0;
    for (std::size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
    return std::sqrt(acc / double(to - from));
}

std::string loadError(const QString& path) {
    try {
        AudioFile::load(path);
    } catch (const AudioFileError& e) {
        return e.what();
    }
    return "no error";
}

class AudioFileTest : public ::testing::Test {
  protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

}  // namespace

TEST(AudioFileCapacity, IsTheTruncatedLengthPlusHeadroom) {
    EXPECT_EQ(AudioFile::capacity(44100, 44100), 17024u);
    EXPECT_EQ(AudioFile::capacity(0, 8000), 1024u);
    EXPECT_EQ(AudioFile::capacity(22049, 22050), 15999u + 1024u);
    EXPECT_EQ(AudioFile::capacity(4294967295u, 16000), 4294968319u);
}

TEST_F(AudioFileTest, OneSecondAt44100GivesExactly16000Samples) {
    const auto file = writeFile(path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44100,
                                sine(44100, 440, 0.5f));
    const auto samples = AudioFile::load(file);
    ASSERT_EQ(samples.size(), 16000u);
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
        const auto expected = std::size_t(std::llround(double(c.frames) * 16000.0 / c.rate));
        EXPECT_EQ(samples.size(), expected) << c.rate << " Hz, " << c.channels << " channels";
        ASSERT_GT(samples.size(), 4000u);
        EXPECT_NEAR(rms(samples, 1000, samples.size() - 1000), 0.4 / std::sqrt(2.0), 0.01)
            << c.rate << " Hz";
        QFile::remove(file);
    }
}

TEST_F(AudioFileTest, At16kHzTheSamplesPassUnchanged) {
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
    EXPECT_TRUE(AudioFile::load(file).empty());
}

TEST_F(AudioFileTest, MemoryDecodingEqualsFileLoading) {
    const auto file = writeFile(path("mem.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 2,
                                11025, sine(22050, 700, 0.3f));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto fromMemory = AudioFile::decode(std::as_bytes(std::span(bytes.data(), bytes.size())));
    EXPECT_EQ(fromMemory, AudioFile::load(file));
    EXPECT_EQ(fromMemory.size(), 8000u);
}

TEST_F(AudioFileTest, FilesLongerThan32BitFramesAreRefused) {
    // An RF64 file of 4.5e9 one-byte frames, sparse on disk: refused from its header, unread.
    const quint64 frames = 4'500'000'000ull;
    QByteArray header;
    auto u16 = [&](quint16 v) { header.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](quint32 v) { header.append(reinterpret_cast<const char*>(&v), 4); };
    auto u64 = [&](quint64 v) { header.append(reinterpret_cast<const char*>(&v), 8); };
    const quint64 headerSize = 80;
    header.append("RF64");
    u32(0xFFFFFFFF);
    header.append("WAVEds64");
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
    EXPECT_NE(loadError(file).find("слишком длинный"), std::string::npos) << loadError(file);
}

TEST_F(AudioFileTest, SampleRatesBelowOneKilohertzAreRefused) {
    // A 1 Hz header on a few hundred bytes would otherwise stand for a quarter of an hour of
    // 16 kHz samples (a file the fuzzer found).
    for (const int rate : {1, 999}) {
        const auto file = writeFile(path("slow.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, rate, 1,
                                    1010, [](std::size_t, int) { return 0.25f; });
        EXPECT_NE(loadError(file).find("частота дискретизации"), std::string::npos)
            << rate << ": " << loadError(file);
    }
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
    EXPECT_EQ(AudioFile::decode(view, 16001).size(), 16000u);
    EXPECT_THROW(AudioFile::decode(view, 16000), AudioFileError);
}

TEST_F(AudioFileTest, UnreadableFilesRaiseReadableErrors) {
    QFile text(path("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not audio at all, only text that happens to end in .wav\n");
    text.close();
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
        {path("notes.wav"), ""},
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
    }
    EXPECT_THROW(AudioFile::decode({}), AudioFileError);
}
