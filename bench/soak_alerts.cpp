// Memory over a long run of alerts: calls that all raise an alert (100 an hour of radio audio by
// default) fed through AppState's whole listening road (the real segmenter, the transcriber
// with a tiny generated model steered to say an alert call, the translator with a tiny
// generated pack, the radio logbook in a private data folder, the alert list and the
// transcript) faster than real time: each call is fed as soon as the previous one has become
// an entry, so two hours of audio take a few minutes. Nobody acknowledges or clears anything.
//
//   soak_alerts [calls=200] [calls per hour=100] [mayday] [nolog] [window]
//
// With "mayday" every call is a distress call, otherwise a Pan-Pan; with "nolog" no logbook is
// kept, so the alerts' clips stay in memory (within their bound); with "window" the main window
// shows it all (drawn offscreen), with a row for every entry and alert. Prints the resident memory
// every 10 minutes of audio and at the end. Exits 0 when, after the first 10 minutes of audio,
// the resident memory stays within 20 MB (highest minus lowest) and every call became an alert,
// 1 otherwise. Runs in a private home; writes nothing else.

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>

#include "core/app_state.h"
#include "core/settings_keys.h"
#include "soak_support.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"
#include "ui/main_window.h"
#include "ui/quorvane_app.h"

using namespace quorvane;

namespace {

constexpr int rate = 16000;

using soak::residentMb;
using soak::tinyPack;

// One cycle of the channel: a call of 3 to 20 s (a voice-like tone), then quiet noise up to
// the cycle's length.
void cycle(std::mt19937& random, double cycleSeconds, std::vector<float>& out) {
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::uniform_real_distribution<double> call(3, 20), pitch(200, 1200), level(0.1, 0.5);
    const auto length = static_cast<long>(call(random) * rate);
    const double f = pitch(random), a = level(random);
    for (long i = 0; i < length; ++i) {
        const double envelope = 0.7 + 0.3 * std::sin(2 * std::numbers::pi * 3 * double(i) / rate);
        out.push_back(static_cast<float>(a * envelope *
                                         std::sin(2 * std::numbers::pi * f * double(i) / rate)) +
                      noise(random));
    }
    const auto total = static_cast<long>(cycleSeconds * rate);
    for (long i = length; i < total; ++i) out.push_back(noise(random));
}

}  // namespace

int main(int argc, char** argv) {
    bool window = false;
    for (int i = 3; i < argc; ++i) window = window || std::strcmp(argv[i], "window") == 0;
    if (window) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets only for the window: the rest runs where there is no display.
    const std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv)
               : std::make_unique<QCoreApplication>(argc, argv);
    if (window) QuorvaneApp::prepareApplication();
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    const double perHour = argc > 2 ? std::atof(argv[2]) : 100;
    bool mayday = false, logbook = true;
    for (int i = 3; i < argc; ++i) {
        mayday = mayday || std::strcmp(argv[i], "mayday") == 0;
        logbook = logbook && std::strcmp(argv[i], "nolog") != 0;
    }
    const double cycleSeconds = 3600 / perHour;
    if (calls < 1 || cycleSeconds < 25) {
        std::fprintf(stderr,
                     "usage: soak_alerts [calls] [calls per hour, at most 144] [mayday] [nolog]\n");
        return 2;
    }

    QTemporaryDir home;
    const QString config = home.filePath("config"), data = home.filePath("data");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_DATA_HOME", data.toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QDir().mkpath(data + "/Quorvane/Packs");
    QFile::link(tinyPack(), data + "/Quorvane/Packs/en_ru");
    {
        QSettings settings{QLatin1String(SettingsKeys::organisation),
                           QLatin1String(SettingsKeys::application)};
        settings.setValue(QLatin1String(SettingsKeys::modelFolder),
                          test::steeredWhisperModel(
                              mayday ? "Mayday, Mayday, Mayday, this is yacht Nordlys, we are "
                                       "sinking, four persons on board, over."
                                     : "Pan-pan, pan-pan, all stations, this is yacht Nordlys, "
                                       "engine failure, taking on water, over."));
        settings.setValue(QLatin1String(SettingsKeys::airLang), "en");
    }

    AppState::Options options;
    options.externalRadioFeed = true;
    options.computeThreads = 2;
    options.bundledModelsRoot = QString();
    options.bundledPacksRoot = QString();
    if (!logbook) options.logbookPath = QString();
    AppState state(options);
    test::waitUntil([&] { return state.working().modelState.kind != ModelState::Kind::loading; });
    if (!state.working().modelState.isReady()) {
        std::fprintf(stderr, "model: %s\n", qPrintable(state.working().status));
        return 1;
    }
    std::unique_ptr<MainWindow> shown;
    if (window) {
        shown = std::make_unique<MainWindow>(&state);
        shown->resize(MainWindow::defaultSize);
        shown->show();
    }
    state.toggleListening();
    std::printf("%d alerting calls, one every %.0f s of audio (%s, %s%s)\n", calls, cycleSeconds,
                mayday ? "Mayday" : "Pan-Pan", logbook ? "logbook kept" : "no logbook",
                window ? ", in the window" : "");
    std::printf("%9s %9s %7s %9s %13s\n", "audio min", "wall s", "alerts", "RSS MB",
                "clips in RAM");

    std::mt19937 random(2027);
    std::vector<float> stretch;
    QElapsedTimer clock;
    clock.start();
    long long fed = 0;
    double lowAfterStart = 1e9, highAfterStart = 0;
    const long long everyReport = 600LL * rate;
    long long nextReport = everyReport;
    const auto report = [&] {
        const double mb = residentMb();
        std::printf("%9.0f %9.1f %7lld %9.1f %10.1f MB\n", double(fed) / rate / 60,
                    double(clock.elapsed()) / 1000, static_cast<long long>(state.alerts().size()),
                    mb, double(state.alertClips().memoryBytes()) / 1e6);
        std::fflush(stdout);
        return mb;
    };
    report();
    for (int n = 0; n < calls; ++n) {
        stretch.clear();
        cycle(random, cycleSeconds, stretch);
        for (std::size_t i = 0; i < stretch.size(); i += 320) {
            const std::size_t len = std::min<std::size_t>(320, stretch.size() - i);
            state.feedRadio(
                std::vector<float>(stretch.begin() + long(i), stretch.begin() + long(i + len)));
        }
        fed += static_cast<long long>(stretch.size());
        // Faster than real time, but each call is an entry before the next one comes.
        test::waitUntil([&] { return state.alerts().size() >= n + 1; }, std::chrono::minutes(2));
        if (fed >= nextReport) {
            nextReport += everyReport;
            const double mb = report();
            if (fed > everyReport) {
                lowAfterStart = std::min(lowAfterStart, mb);
                highAfterStart = std::max(highAfterStart, mb);
            }
        }
    }
    state.stopListening();
    test::runEventLoopFor(std::chrono::milliseconds(500));
    const double endMb = report();
    lowAfterStart = std::min(lowAfterStart, endMb);
    highAfterStart = std::max(highAfterStart, endMb);
    const double spread = highAfterStart - lowAfterStart;
    const long long alerts = state.alerts().size();
    std::printf(
        "after %.1f h of audio in %.0f s: %lld alerts of %d calls, RSS %.1f MB; "
        "after the first 10 minutes RSS between %.1f and %.1f MB (spread %.1f MB)\n",
        double(fed) / rate / 3600, double(clock.elapsed()) / 1000, alerts, calls, endMb,
        lowAfterStart, highAfterStart, spread);
    const bool ok = spread <= 20 && alerts == calls;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
