#include "core/core_fixture.h"

#include <QDir>
#include <QSignalSpy>

#include <cmath>
#include <numbers>
#include <random>

#include "core/settings_keys.h"
#include "support/qt_application.h"
#include "support/qt_wait.h"

namespace quorvane::test {

AppState::Options isolatedOptions() {
    AppState::Options options;
    options.bundledModelsRoot = QString();
    options.soundsFolder = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane/sounds");
    return options;
}

QVariant storedSetting(const QString& key) {
    QSettings settings(QLatin1String(SettingsKeys::organisation),
                       QLatin1String(SettingsKeys::application));
    return settings.value(key);
}

void storeSetting(const QString& key, const QVariant& value) {
    QSettings settings(QLatin1String(SettingsKeys::organisation),
                       QLatin1String(SettingsKeys::application));
    settings.setValue(key, value);
    settings.sync();
}

std::vector<float> toneBurst(double seconds, double lead, double tail, float amplitude) {
    constexpr double rate = 16000;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<float> out;
    const auto count = [&](double s) { return static_cast<std::size_t>(std::lround(s * rate)); };
    for (std::size_t i = 0; i < count(lead); ++i) out.push_back(noise(random));
    for (std::size_t i = 0; i < count(seconds); ++i) {
        out.push_back(amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / rate)));
    }
    for (std::size_t i = 0; i < count(tail); ++i) out.push_back(noise(random));
    return out;
}

void feed(AppState& app, const std::vector<float>& samples) {
    constexpr std::size_t chunk = 320;
    for (std::size_t i = 0; i < samples.size(); i += chunk) {
        const std::size_t end = std::min(samples.size(), i + chunk);
        app.feedRadio(std::vector<float>(samples.begin() + i, samples.begin() + end));
    }
}

std::unique_ptr<AppState> AppStateTest::makeApp(AppState::Options options) {
    const bool detached = options.detached;
    auto app = std::make_unique<AppState>(std::move(options));
    QSignalSpy packs(app.get(), &AppState::packStatusChanged);
    if (!detached) {
        waitUntil([&] {
            return app->modelState().kind != ModelState::Kind::loading && packs.count() > 0;
        });
    }
    return app;
}

}  // namespace quorvane::test

QUORVANE_QT_APPLICATION(QCoreApplication);
