// The real quorvane binary's "--import-model" on a generated transformers-layout folder, with
// its settings and data in a private home.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "engine/whisper/whisper.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"

QUORVANE_QT_APPLICATION(QCoreApplication);

namespace {

struct Outcome {
    QStringList lines;
    int status = -1;
};

// Each test gets a fresh home holding a newly generated source model, so settings and imported
// files do not carry over from one test to another. Within one test they do, across its calls of
// run().
class ImportModelCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // A tiny model in the hub's layout, in a folder named like the hub's repositories.
        QProcess generator;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps OpenBLAS to one thread in the Python generator.
        environment.insert("OPENBLAS_NUM_THREADS", "1");
        generator.setProcessEnvironment(environment);
        // The sizes are kept minimal so that generating and importing stay quick. The state size
        // of 32 is read back from the imported file as nAudioState.
        generator.start(
            QStringLiteral(QUORVANE_PYTHON),
            {QStringLiteral(QUORVANE_SOURCE_DIR "/tools/whisper/make_hf_model.py"), "--folder",
             source(), "--out", home.filePath("reference.bin"), "--state", "32", "--heads", "1",
             "--enc-layers", "1", "--dec-layers", "1", "--vocab-count", "260", "--dtype", "f16"});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no import is tried on a
        // model that was not generated.
        ASSERT_TRUE(generator.waitForFinished(120000));
        ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    }

    // The capital M is deliberate input: the expected folder and file names are lower case, as in
    // whisper-mini-f16/ggml-mini-f16.bin.
    QString source() const { return home.filePath("hub/whisper-Mini"); }

    void setting(const QString& key, const QString& value) {
        // The same file the child finds through XDG_CONFIG_HOME, which run() points at home's
        // config folder.
        QSettings settings(home.filePath("config/Quorvane/Quorvane.conf"), QSettings::IniFormat);
        settings.setValue(key, value);
        // The value has to be on disk before the child process starts and reads it.
        settings.sync();
    }

    Outcome run(const QStringList& args) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        process.setProcessEnvironment(environment);
        // Relative arguments such as "hub/whisper-Mini" or "missing" are resolved against the
        // private home.
        process.setWorkingDirectory(home.path());
        process.start(QStringLiteral(QUORVANE_BINARY_DIR "/bin/quorvane"),
                      QStringList{"--import-model"} + args);
        EXPECT_TRUE(process.waitForFinished(60000)) << "import did not end";
        Outcome outcome;
        outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
        // Output "100%\nIMPORTED: x\n" splits into three parts, the last one empty. Just that one
        // is dropped, so a stray blank line printed by the program still shows up and fails a
        // test.
        if (!outcome.lines.isEmpty() && outcome.lines.last().isEmpty()) outcome.lines.removeLast();
        outcome.status = process.exitCode();
        return outcome;
    }

    QTemporaryDir home;
};

TEST_F(ImportModelCommand, PrintsProgressThenTheFileItWrote) {
    struct Case {
        const char* name;
        QStringList args;
        QString modelsRoot;  // the setting; empty: not set
        QString file;
        int ftype;
    };
    const QString custom = home.filePath("elsewhere/models");
    // The order matters: the settings file outlives a case, so the default root has to be tried
    // before modelsRoot is set.
    const Case cases[] = {
        {"default type and models root",
         {"hub/whisper-Mini"},
         {},
         home.filePath("data/Quorvane/Models/whisper-mini-f16/ggml-mini-f16.bin"),
         1},
        {"q8_0 into the modelsRoot setting",
         {source(), "--type", "q8_0"},
         custom,
         custom + "/whisper-mini-q8_0/ggml-mini-q8_0.bin",
         2007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.modelsRoot.isEmpty()) setting("modelsRoot", c.modelsRoot);
        const Outcome out = run(c.args);
        EXPECT_EQ(out.status, 0);
        ASSERT_GE(out.lines.size(), 2) << out.lines.join('\n').toStdString();
        static const QRegularExpression percent(QStringLiteral("^(\\d+)%$"));
        int previous = -1;
        for (qsizetype i = 0; i + 1 < out.lines.size(); ++i) {
            const auto match = percent.match(out.lines[i]);
            ASSERT_TRUE(match.hasMatch()) << out.lines[i].toStdString();
            // Starting from -1 lets a first line of 0% pass. The comparison is strict, so a
            // percentage printed twice fails. The loop stops before the last line, which holds the
            // result.
            EXPECT_GT(match.captured(1).toInt(), previous);
            previous = match.captured(1).toInt();
        }
        EXPECT_EQ(previous, 100);
        EXPECT_EQ(out.lines.last(), "IMPORTED: " + c.file);
        // Loading the file shows that the import wrote a model the engine can read, with the
        // weight type that was asked for.
        const auto model = quorvane::whisper::Model::load(c.file.toStdString());
        EXPECT_EQ(model->info().ftype, c.ftype);
        EXPECT_EQ(model->info().nAudioState, 32);
    }
}

TEST_F(ImportModelCommand, FailuresAreErrorLines) {
    // An existing folder without config.json has to give a different message from a folder that
    // does not exist.
    ASSERT_TRUE(QDir(home.path()).mkpath("empty"));
    struct Case {
        QStringList args;
        QString line;
    };
    const Case cases[] = {
        {{source(), "--type", "q4_0"}, "ERROR: неизвестный тип «q4_0» (f16, q8_0, q5_0 или f32)"},
        {{"missing"}, "ERROR: " + home.filePath("missing") + ": папка не найдена"},
        {{"empty"}, "ERROR: config.json: нет файла в папке " + home.filePath("empty")},
    };
    for (const Case& c : cases) {
        const Outcome out = run(c.args);
        EXPECT_EQ(out.status, 1) << c.args.join(' ').toStdString();
        // Comparing the whole list also rules out a progress line before the error.
        EXPECT_EQ(out.lines, QStringList{c.line});
    }
    EXPECT_FALSE(QDir(home.filePath("data/Quorvane/Models")).exists())
        << "a failed import leaves no model folder";
}

}  // namespace
