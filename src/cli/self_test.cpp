/*
 * Runs either a recognition of one audio file or a model download, chosen by the first argument,
 * and prints the outcome as console lines. A recognition decodes the audio, loads the model,
 * transcribes, and hands a non-empty transcript to the report. Each stage blocks the calling
 * thread on its future, and an exception from it ends the run with status 1.
 */
#include "cli/self_test.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <optional>

#include "adapters/transcriber.h"
#include "audio/audio_file.h"
#include "cli/console.h"
#include "cli/self_test_progress.h"
#include "cli/self_test_report.h"
#include "models/hub_model_install.h"
#include "models/model_download.h"

namespace quorvane::SelfTest {

namespace {

// Prints the exception being handled as an "ERROR: " line; call only inside a catch block.
int printFailure() {
    QString description;
    // Rethrowing lets one function sort the failures of all its callers by type. Outside a catch
    // block the bare throw would end the process. std::bad_alloc derives from std::exception, so
    // its handler has to come first.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        description = QStringLiteral("Недостаточно памяти");
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = QStringLiteral("неизвестная ошибка");
    }
    Console::printLine(QStringLiteral("ERROR: ") + description);
    return 1;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int recognitionRun(const QString& modelFolder, const QString& audioPath,
                   const std::optional<QString>& language) {
    std::vector<float> samples;
    try {
        samples = load(audioPath);
    } catch (...) {
        return printFailure();
    }
    // At 16 kHz, 48000 samples make 3 s.
    const auto count = static_cast<double>(samples.size());
    Console::printLine(QStringLiteral("audio: %1 samples (%2 s)")
                           .arg(samples.size())
                           .arg(Console::formatDouble(count / AudioFile::targetRate)));

    const auto t0 = std::chrono::steady_clock::now();
    Transcriber transcriber;
    try {
        // Waiting also rethrows an exception stored in the future, so a failed load reaches the
        // catch block below.
        transcriber.load(modelFolder).waitForFinished();
    } catch (...) {
        return printFailure();
    }
    Console::printLine(
        QStringLiteral("model loaded in %1 s").arg(Console::formatDouble(secondsSince(t0))));

    const auto t1 = std::chrono::steady_clock::now();
    std::optional<Transcript> transcript;
    try {
        // The size is read before the samples are moved away on the next line. Leaving the try
        // block destroys the progress object, so its ticker has stopped before a result or an
        // error is printed.
        const SelfTestProgress progress(samples.size());
        transcript = transcriber.transcribe(std::move(samples), language).result();
    } catch (...) {
        return printFailure();
    }
    // Nothing recognised is a valid outcome, not an error: the status is 0 and no report follows.
    if (!transcript) {
        Console::printLine(QStringLiteral("RESULT: <empty>"));
        return 0;
    }
    // All three values go into a single arg call, which replaces the markers in one pass, so a
    // "%1" inside the recognised text is left as it is. The time covers the transcription without
    // the model load.
    Console::printLine(
        QStringLiteral("RESULT [%1] (%2 s): %3")
            .arg(transcript->language, Console::formatDouble(secondsSince(t1)), transcript->text));
    report(transcript->text, transcript->language);
    return 0;
}

// The user's models folder: the "modelsRoot" setting, else the default below the data folder.
QString modelsRoot() {
    const QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane"));
    const QString chosen = settings.value(QStringLiteral("modelsRoot")).toString();
    if (!chosen.isEmpty()) return chosen;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quorvane/Models"));
}

// A hub model in the transformers layout: downloaded and imported as Q8_0, one line per percent.
int install(const HubModel& model) {
    // Below every real percentage, so that 0% is printed too. This and the mutex are declared
    // before the job, whose callback refers to both.
    int printed = -1;
    std::mutex printing;
    HubModelInstallRequest request;
    request.model = model;
    request.modelsRoot = modelsRoot();
    try {
        request.endpoint = ModelDownload::configuredEndpoint();
    } catch (...) {
        return printFailure();
    }
    HubModelInstall job(std::move(request), [&](double fraction) {
        // Comparing and storing the percentage under one lock keeps calls from different threads
        // from printing a value twice or going backwards.
        const std::lock_guard lock(printing);
        // Truncates, so 0.999 gives 99 and 100 appears only once the fraction reaches 1. Fractions
        // 0.121 and 0.128 both give 12 and print one line.
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent <= printed) return;
        printed = percent;
        Console::printLine(QStringLiteral("%1%").arg(percent));
    });
    try {
        const QString folder = job.start().result();
        Console::printLine(QStringLiteral("DOWNLOADED: ") + folder);
        return 0;
    } catch (...) {
        return printFailure();
    }
}

int download(const QString& variant) {
    // A variant that is not a hub model yields a null pointer and goes on to the plain download
    // below.
    if (const HubModel* model = ModelDownload::findHubModel(variant)) return install(*model);
    // Progress comes from the download's own thread; each call prints one line.
    ModelDownload job(variant, modelsRoot(), [](double fraction) {
        // Rounds to the nearest percent: 0.126 prints as 13%.
        Console::printLine(QString::asprintf("%.0f%%", fraction * 100.0));
    });
    try {
        const QString folder = job.start().result();
        Console::printLine(QStringLiteral("DOWNLOADED: ") + folder);
        return 0;
    } catch (...) {
        return printFailure();
    }
}

}  // namespace

std::vector<float> load(const QString& path) {
    // An absolute path passes through unchanged.
    return AudioFile::load(QDir::current().absoluteFilePath(path));
}

int run(const QStringList& args) {
    if (args.size() < 2) {
        Console::printLine(QString::fromLatin1(usageLine));
        return 2;
    }
    // Tested before the argument is taken as a model folder, so a folder with exactly this name
    // has to be written another way, such as "./download".
    if (args.at(0) == QStringLiteral("download")) return download(args.at(1));
    std::optional<QString> language;
    // A missing third argument and "auto" both leave the language empty, so none is imposed on the
    // transcriber.
    if (args.size() >= 3 && args.at(2) != QStringLiteral("auto")) language = args.at(2);
    return recognitionRun(args.at(0), args.at(1), language);
}

}  // namespace quorvane::SelfTest
