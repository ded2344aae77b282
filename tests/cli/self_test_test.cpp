// Runs the real quorvane binary in self-test mode and checks its lines and exit statuses.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "cli/self_test.h"
#include "support/steered_whisper_model.h"

using quorvane::test::steeredWhisperModel;

namespace {

// One finished run, filled in by selfTest() and compared by the tests. Blank lines inside standard
// output are kept, so an unexpected one shows up in a comparison, while standard error drops its
// empty lines.
struct Outcome {
    QStringList lines;   // standard output
    QStringList errors;  // standard error
    int status = -1;
};

// Starts a new process for each call and blocks until it ends, so two runs share only the files
// their arguments name. An empty workingDirectory leaves the child in the test's own. The checks
// inside are EXPECTs: after a failed one the caller still gets an Outcome to look at.
Outcome selfTest(const QStringList& args, const QString& workingDirectory = {}) {
    // A private home: nothing the user has installed (language packs, settings) takes part.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without the XDG variables, programs following that convention fall back to folders under
    // HOME, which is set to the temporary folder below. Clearing them is therefore enough; they
    // need no values of their own.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(QUORVANE_BINARY_DIR "/bin/quorvane"));
    process.setArguments(QStringList{QStringLiteral("--selftest")} + args);
    if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
    process.start();
    EXPECT_TRUE(process.waitForFinished(120000)) << "self-test did not end";
    // After a crash the exit code has no meaning, so a normal end is checked before status is
    // used.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    Outcome outcome;
    outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    // Text that ends in a newline splits into one piece too many: "a\nb\n" gives "a", "b" and "".
    // Empty output gives a single empty piece, so last() is valid even then and the list ends up
    // empty.
    if (outcome.lines.last().isEmpty()) outcome.lines.removeLast();
    outcome.errors =
        QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    outcome.status = process.exitCode();
    return outcome;
}

// A tone with a little noise, `seconds` long, written with libsndfile.
QString writeWav(const QString& path, int rate, int channels, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return path;
    // Rounded, not truncated: a length such as 0.123 s has no exact binary form, and 48000 * 0.123
    // must give 5904 frames, not one fewer.
    const auto frames = static_cast<std::size_t>(std::lround(rate * seconds));
    std::vector<float> data(frames * std::size_t(channels));
    unsigned noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        // A fixed seed and wrapping unsigned arithmetic give the same noise on every run, so the
        // file is repeatable.
        noise = noise * 1103515245u + 12345u;
        // The noise term uses 15 bits, 0 to 32767, scaled to between -1 and just under 1. The peak
        // is then about 0.4 + 0.05 = 0.45, well inside the range of 16-bit samples.
        const float s = 0.4f * float(std::sin(2 * std::numbers::pi * 220 * double(i) / rate)) +
                        0.05f * (float(noise >> 16 & 0x7fff) / 16384.0f - 1.0f);
        // Samples are interleaved by frame, and each channel gets the same value, so averaging the
        // channels gives back the same tone.
        for (int c = 0; c < channels; ++c) data[i * channels + c] = s;
    }
    sf_writef_float(f, data.data(), sf_count_t(frames));
    sf_close(f);
    return path;
}

// The output with the measured seconds replaced by "T".
QStringList withoutTimes(QStringList lines) {
    // The text before the number is captured and put back, so "RESULT [en] (1.3 s): Mayday"
    // becomes "RESULT [en] (T s): Mayday". The anchor keeps recognised text from being changed,
    // and a time in another format stays as it is and fails the comparison. The list is a copy, so
    // the caller still has the real seconds.
    static const QRegularExpression seconds(
        QStringLiteral(R"(^(model loaded in |RESULT \[\w+\] \()[0-9][0-9.e+-]* s)"));
    for (QString& line : lines) line.replace(seconds, QStringLiteral("\\1T s"));
    return lines;
}

const QString noModel =
    QStringLiteral("ERROR: В этой папке нет модели Whisper (ищу файл ggml-*.bin)");

// Each test gets its own temporary folder with a model folder that has nothing in it and a
// one-second tone. The tone is 44.1 kHz stereo on purpose: the expected "16000 samples" holds only
// if 44100 frames are resampled to 16 kHz and the two channels become one.
class SelfTestRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("empty"));
        wav = writeWav(dir.filePath("tone.wav"), 44100, 2, 1.0);
    }
    QTemporaryDir dir;
    QString wav;
};

}  // namespace

TEST(SelfTestUsage, FewerThanTwoArgumentsPrintTheUsageLine) {
    // A single word is too few whatever it says. Status 2 keeps wrong usage apart from status 1,
    // which the failed runs below give.
    for (const QStringList& args :
         {QStringList{}, QStringList{"download"}, QStringList{"folder"}}) {
        const Outcome out = selfTest(args);
        EXPECT_EQ(out.lines, QStringList{"usage: --selftest <modelFolder> <audio> [lang]"})
            << args.join(' ').toStdString();
        EXPECT_EQ(out.status, 2);
    }
}

TEST_F(SelfTestRun, UnreadableAudioIsAnErrorBeforeTheModelIsTouched) {
    QFile text(dir.filePath("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not audio\n");
    text.close();
    struct Case {
        QString audio, reason;
    };
    // The reason for the text file is left open: every string contains an empty one, so only the
    // start of that message is checked.
    const Case cases[] = {
        {dir.filePath("missing.wav"), QStringLiteral("файл не найден")},
        {dir.filePath("notes.wav"), QString()},
        {dir.path(), QStringLiteral("это папка")},
    };
    for (const Case& c : cases) {
        // The model folder has no model either, so a run that looked there first would report that
        // instead. Exactly one line also means that no "audio:" line came before the error.
        const Outcome out = selfTest({dir.filePath("empty"), c.audio, "en"});
        ASSERT_EQ(out.lines.size(), 1) << out.lines.join('\n').toStdString();
        EXPECT_TRUE(
            out.lines[0].startsWith("ERROR: Не удалось прочитать аудиофайл «" + c.audio + "»: "))
            << out.lines[0].toStdString();
        EXPECT_TRUE(out.lines[0].contains(c.reason)) << out.lines[0].toStdString();
        EXPECT_EQ(out.status, 1);
    }
}

TEST_F(SelfTestRun, FolderWithoutAModelIsAnErrorAfterTheAudioLine) {
    // An existing folder without a model and a folder that does not exist must give the same
    // message.
    for (const QString& folder : {dir.filePath("empty"), dir.filePath("missing")}) {
        const Outcome out = selfTest({folder, wav});
        EXPECT_EQ(out.lines, (QStringList{"audio: 16000 samples (1.0 s)", noModel}));
        EXPECT_EQ(out.status, 1);
    }
}

TEST_F(SelfTestRun, BrokenModelFileIsAnError) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("broken"));
    QFile model(dir.filePath("broken/ggml-tiny.bin"));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    // The name fits the ggml-*.bin pattern, so the search finds the file and the failure has to
    // come from its contents.
    model.write(QByteArray(64, '\x5a'));
    model.close();
    const Outcome out = selfTest({dir.filePath("broken"), wav, "auto"});
    ASSERT_EQ(out.lines.size(), 2) << out.lines.join('\n').toStdString();
    EXPECT_EQ(out.lines[0], "audio: 16000 samples (1.0 s)");
    EXPECT_TRUE(
        out.lines[1].startsWith("ERROR: Файл модели Whisper повреждён или не поддерживается: "
                                "model file "))
        << out.lines[1].toStdString();
    EXPECT_EQ(out.status, 1);
}

TEST_F(SelfTestRun, AudioLineCountsSamplesAndSeconds) {
    struct Case {
        int rate, channels;
        double seconds;
        const char* line;
    };
    // The sample count is the length at 16 kHz: 0.123 s at 48 kHz is 5904 frames, a third of which
    // is 1968. Stereo does not double it. Seconds keep at least one decimal, and a file without
    // any frames is still reported, not refused.
    const Case cases[] = {
        {16000, 1, 10.0, "audio: 160000 samples (10.0 s)"},
        {22050, 1, 0.5, "audio: 8000 samples (0.5 s)"},
        {48000, 2, 0.123, "audio: 1968 samples (0.123 s)"},
        {8000, 1, 0.0, "audio: 0 samples (0.0 s)"},
    };
    for (const Case& c : cases) {
        writeWav(dir.filePath("case.wav"), c.rate, c.channels, c.seconds);
        // A relative audio path is taken from the working directory.
        const Outcome out = selfTest({dir.filePath("empty"), "case.wav"}, dir.path());
        ASSERT_FALSE(out.lines.isEmpty());
        EXPECT_EQ(out.lines[0], QString::fromUtf8(c.line));
        // The run fails only later, for want of a model; the audio line is already out by then, so
        // no model is needed here.
        EXPECT_EQ(out.status, 1);
    }
}

TEST(SelfTestLoad, ResolvesRelativePathsAndConvertsToTheSampleFormat) {
    QTemporaryDir dir;
    writeWav(dir.filePath("a.wav"), 44100, 1, 1.0);
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back right after the load,
    // before anything is checked.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto samples = quorvane::SelfTest::load("a.wav");
    QDir::setCurrent(previous);
    EXPECT_EQ(samples.size(), 16000u);
}

TEST_F(SelfTestRun, RecognisedSpeechPrintsTheThreeLines) {
    // The tone holds no speech; the expected word comes from the model built for it.
    const QString model = steeredWhisperModel("Mayday");
    const Outcome out = selfTest({model, wav, "en"});
    // The translation and alert report that follows is checked with the report itself.
    EXPECT_EQ(withoutTimes(out.lines.mid(0, 3)),
              (QStringList{"audio: 16000 samples (1.0 s)", "model loaded in T s",
                           "RESULT [en] (T s): Mayday"}))
        << out.lines.join('\n').toStdString();
    EXPECT_EQ(out.status, 0);
    // The seconds are real numbers with a fractional part.
    ASSERT_GE(out.lines.size(), 3);
    bool ok = false;
    EXPECT_GE(out.lines[1].section(' ', 3, 3).toDouble(&ok), 0.0);
    EXPECT_TRUE(ok) << out.lines[1].toStdString();
}

TEST_F(SelfTestRun, AutoAndNoLanguageBothDetectAndExtraArgumentsAreIgnored) {
    const QString model = steeredWhisperModel("Mayday");
    const QStringList expected{"audio: 16000 samples (1.0 s)", "model loaded in T s",
                               "RESULT [en] (T s): Mayday"};
    for (const QStringList& args : {QStringList{model, wav}, QStringList{model, wav, "auto"},
                                    QStringList{model, wav, "auto", "extra", "more"}}) {
        const Outcome out = selfTest(args);
        EXPECT_EQ(withoutTimes(out.lines.mid(0, 3)), expected) << args.join(' ').toStdString();
        EXPECT_EQ(out.status, 0);
    }
    // A given language is shown as given, so the [en] above is the detected one and not fixed
    // text. value(2) yields an empty string when there are too few lines, so a short output fails
    // the check without an invalid index.
    const Outcome forced = selfTest({model, wav, "de", "ignored"});
    EXPECT_EQ(withoutTimes(forced.lines).value(2), "RESULT [de] (T s): Mayday");
    EXPECT_EQ(forced.status, 0);
}

TEST_F(SelfTestRun, AnArtefactIsAnEmptyResultNotAnError) {
    // The whole output is compared here, not just its first three lines: no report may follow an
    // empty result. The status is still 0.
    const Outcome out = selfTest({steeredWhisperModel("Thank you."), wav, "en"});
    EXPECT_EQ(withoutTimes(out.lines), (QStringList{"audio: 16000 samples (1.0 s)",
                                                    "model loaded in T s", "RESULT: <empty>"}));
    EXPECT_EQ(out.status, 0);
}

TEST_F(SelfTestRun, AFailedRecognitionIsAnErrorAfterTheModelLine) {
    // The language is rejected only at recognition, once the model is loaded, so both earlier
    // lines are already printed when the error comes.
    const Outcome out = selfTest({steeredWhisperModel("Mayday"), wav, "xx"});
    ASSERT_EQ(out.lines.size(), 3) << out.lines.join('\n').toStdString();
    EXPECT_EQ(withoutTimes(out.lines.mid(0, 2)),
              (QStringList{"audio: 16000 samples (1.0 s)", "model loaded in T s"}));
    // Said in Russian; the engine's own English words only after it.
    EXPECT_TRUE(out.lines[2].startsWith("ERROR: Модель распознавания не знает язык «xx»: "))
        << out.lines[2].toStdString();
    EXPECT_EQ(out.status, 1);
}

TEST_F(SelfTestRun, AudioLongerThanOneWindowShowsProgressOnStandardErrorOnly) {
    const QString model = steeredWhisperModel("Mayday");
    // 31 s at 16 kHz is 496000 samples, one second more than a 30 s window holds, so there are two
    // windows. Each yields "Mayday", and the two texts are joined with a space.
    const QString longWav = writeWav(dir.filePath("long.wav"), 16000, 1, 31.0);
    const Outcome out = selfTest({model, longWav, "en"});
    EXPECT_EQ(withoutTimes(out.lines.mid(0, 3)),
              (QStringList{"audio: 496000 samples (31.0 s)", "model loaded in T s",
                           "RESULT [en] (T s): Mayday Mayday"}))
        << out.lines.join('\n').toStdString();
    EXPECT_EQ(out.status, 0);
    ASSERT_FALSE(out.errors.isEmpty());
    EXPECT_EQ(out.errors[0], "progress: recognising 31.0 s of audio in 2 windows of 30 s");

    const Outcome shortOne = selfTest({model, wav, "en"});  // one window: no progress
    EXPECT_FALSE(shortOne.errors.join('\n').contains("progress:"))
        << shortOne.errors.join('\n').toStdString();
}
