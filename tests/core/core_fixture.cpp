/*
 * Gives the core tests what an AppState needs around it: options, stored settings, synthetic radio
 * audio and small language packs. Settings and packs are put in place first, then makeApp builds
 * the state and waits for its start-up to settle. After that, feed pushes the samples of toneBurst
 * into it. Generated pack archives stay in the build tree, where later tests and parallel
 * processes find them again.
 */
#include "core/core_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

#include "core/settings_keys.h"
#include "packs/pack_store.h"
#include "support/pack_fixtures.h"
#include "support/qt_application.h"
#include "support/qt_wait.h"

namespace quorvane::test {

AppState::Options isolatedOptions() {
    AppState::Options options;
    options.bundledModelsRoot = QString();
    options.bundledPacksRoot = QString();
    options.soundsFolder = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane/sounds");
    return options;
}

AppState::Options shippedOptions() {
    AppState::Options options = isolatedOptions();
    options.bundledModelsRoot = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane/Models");
    options.bundledPacksRoot = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane/Packs");
    options.computeThreads = 2;
    return options;
}

QVariant storedSetting(const QString& key) {
    QSettings settings{QLatin1String(SettingsKeys::organisation),
                       QLatin1String(SettingsKeys::application)};
    return settings.value(key);
}

void storeSetting(const QString& key, const QVariant& value) {
    QSettings settings{QLatin1String(SettingsKeys::organisation),
                       QLatin1String(SettingsKeys::application)};
    settings.setValue(key, value);
    // Writes the value out before returning, so a state built next finds it.
    settings.sync();
}

std::vector<float> toneBurst(double seconds, double lead, double tail, float amplitude) {
    constexpr double rate = 16000;
    // The fixed seed gives the same noise on each call, so what the segmenter hears does not vary
    // between runs.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<float> out;
    // Rounds instead of truncating, so a product just under a whole number loses no sample: 0.8 s
    // gives 12800. Zero seconds gives none.
    const auto count = [&](double s) { return static_cast<std::size_t>(std::lround(s * rate)); };
    for (std::size_t i = 0; i < count(lead); ++i) out.push_back(noise(random));
    for (std::size_t i = 0; i < count(seconds); ++i) {
        out.push_back(amplitude *
                      static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / rate)));
    }
    for (std::size_t i = 0; i < count(tail); ++i) out.push_back(noise(random));
    return out;
}

void feed(AppState& app, const std::vector<float>& samples) {
    constexpr std::size_t chunk = 320;
    for (std::size_t i = 0; i < samples.size(); i += chunk) {
        // The last chunk holds what is left: 1000 samples go in as 320, 320, 320 and 40.
        const std::size_t end = std::min(samples.size(), i + chunk);
        app.feedRadio(std::vector<float>(samples.begin() + i, samples.begin() + end));
    }
}

QString packArchive(const QString& from, const QString& to) {
    const QString folder =
        QStringLiteral(QUORVANE_BINARY_DIR "/test-models/packs/%1_%2").arg(from, to);
    const QString archive = folder + QStringLiteral(".argosmodel");
    // An archive from an earlier run is reused, so a change to the generator shows once the file
    // has been deleted.
    if (QFile::exists(archive)) return archive;
    // Made under a name of this process and renamed, so parallel tests never see half a file.
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString work = folder + QStringLiteral(".work-") + tag;
    QDir(work).removeRecursively();
    testing::generatePack(work + QStringLiteral("/pack"),
                          {QStringLiteral("--from-code"), from, QStringLiteral("--to-code"), to,
                           QStringLiteral("--argos"), work + QStringLiteral("/pack.argosmodel")});
    // The work folder lies beside the archive, which keeps the rename on one file system. If two
    // processes get here together, the later one replaces the archive with its own.
    std::filesystem::rename((work + QStringLiteral("/pack.argosmodel")).toStdString(),
                            archive.toStdString());
    QDir(work).removeRecursively();
    return archive;
}

void installPack(const QString& packsRoot, const QString& from, const QString& to) {
    // Not the shipped catalogue: its sizes and checksums are those of the real packs.
    PackStore(packsRoot, PackCatalog()).install(packArchive(from, to), PackPair{from, to});
}

QString packsRoot(const IsolatedHome& home) {
    return QDir(home.dataHome()).filePath(QStringLiteral("Quorvane/Packs"));
}

std::unique_ptr<AppState> AppStateTest::makeApp(AppState::Options options) {
    // Read here because the options are moved from on the next line.
    const bool detached = options.detached;
    auto app = std::make_unique<AppState>(std::move(options));
    QSignalSpy packs(app.get(), &AppState::packStatusChanged);
    if (!detached) {
        // Both must hold: the model is no longer loading, which does not mean it is ready, and a
        // pack table has arrived. The result is dropped, so a test that needs the model checks
        // modelState itself.
        waitUntil([&] {
            return app->working().modelState.kind != ModelState::Kind::loading && packs.count() > 0;
        });
    }
    return app;
}

}  // namespace quorvane::test

QUORVANE_QT_APPLICATION(QCoreApplication);
