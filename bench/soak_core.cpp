// A long listening run: hours of radio audio (calls of 1 to 8 s between 5 to 40 s of channel
// noise) fed through AppState's whole listening road (the real segmenter, the transcriber with
// a tiny generated model, the translator with a tiny generated pack) faster than real time.
//
//   soak_core [hours=8] [threads=2]
//
// Prints the resident memory after the first hour of audio and at the end, and the number of
// utterances cut and processed. Exits 0 when the end is within 5 % of the first hour and every
// cut utterance was processed, 1 otherwise. Runs in a private home; writes nothing else.

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>

#include "core/app_state.h"
#include "core/settings_keys.h"
#include "soak_support.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;

namespace {

constexpr int rate = 16000;

using soak::residentMb;
using soak::tinyPack;

// The channel: quiet noise, and now and then a call of varying pitch and loudness.
class Radio {
  public:
    // The next stretch: silence then a call; appended to `out`.
    void next(std::vector<float>& out) {
        std::uniform_real_distribution<double> quiet(5, 40), call(1, 8), pitch(200, 1200),
            level(0.05, 0.5);
        const auto silence = static_cast<long>(quiet(random_) * rate);
        for (long i = 0; i < silence; ++i) out.push_back(noise_(random_));
        const auto length = static_cast<long>(call(random_) * rate);
        const double f = pitch(random_), a = level(random_);
        for (long i = 0; i < length; ++i) {
            // A little amplitude movement, so it reads as speech to the energy gate.
            const double envelope =
                0.7 + 0.3 * std::sin(2 * std::numbers::pi * 3 * double(i) / rate);
            out.push_back(
                static_cast<float>(a * envelope *
                                   std::sin(2 * std::numbers::pi * f * double(i) / rate)) +
                noise_(random_));
        }
    }

  private:
    std::mt19937 random_{2024};
    std::normal_distribution<float> noise_{0.0f, 0.002f};
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double hours = argc > 1 ? std::atof(argv[1]) : 8.0;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;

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
        settings.setValue(
            QLatin1String(SettingsKeys::modelFolder),
            test::steeredWhisperModel("Nordlys, Nordlys, this is Marina Kastela, over."));
        settings.setValue(QLatin1String(SettingsKeys::airLang), "en");
    }

    AppState::Options options;
    options.externalRadioFeed = true;
    options.computeThreads = threads;
    options.bundledModelsRoot = QString();
    options.bundledPacksRoot = QString();
    AppState state(options);
    test::waitUntil([&] { return state.working().modelState.kind != ModelState::Kind::loading; });
    if (!state.working().modelState.isReady()) {
        std::fprintf(stderr, "model: %s\n", qPrintable(state.working().status));
        return 1;
    }
    long cut = 0, processed = 0;
    int lastPending = 0;
    QObject::connect(&state, &AppState::pendingChanged, [&](int p) {
        if (p > lastPending) cut += p - lastPending;
        if (p < lastPending) processed += lastPending - p;
        lastPending = p;
    });
    long entries = 0;
    QObject::connect(state.entriesModel(), &QAbstractItemModel::rowsInserted, [&] { ++entries; });
    state.toggleListening();

    Radio radio;
    const auto total = static_cast<long long>(hours * 3600 * rate);
    long long fed = 0;
    double firstHourMb = 0;
    std::vector<float> stretch, chunk(320);
    QElapsedTimer clock;
    clock.start();
    while (fed < total) {
        stretch.clear();
        radio.next(stretch);
        for (std::size_t i = 0; i < stretch.size(); i += chunk.size()) {
            const std::size_t n = std::min(chunk.size(), stretch.size() - i);
            state.feedRadio(
                std::vector<float>(stretch.begin() + long(i), stretch.begin() + long(i + n)));
        }
        fed += static_cast<long long>(stretch.size());
        // Faster than real time, but no faster than recognition keeps up with.
        test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return state.working().pending <= 2;
            },
            std::chrono::minutes(5));
        if (firstHourMb == 0 && fed >= 3600LL * rate) {
            test::waitUntil([&] { return state.working().pending == 0; }, std::chrono::minutes(5));
            firstHourMb = residentMb();
            std::printf("after 1 h of audio (%.0f s): RSS %.1f MB, %ld cut, %ld processed\n",
                        double(clock.elapsed()) / 1000, firstHourMb, cut, processed);
            std::fflush(stdout);
        }
    }
    state.stopListening();
    test::waitUntil([&] { return state.working().pending == 0 && processed == cut; },
                    std::chrono::minutes(5));
    test::runEventLoopFor(std::chrono::milliseconds(200));
    const double endMb = residentMb();
    const double growth = firstHourMb > 0 ? (endMb - firstHourMb) / firstHourMb : 0;
    std::printf(
        "after %.1f h of audio (%.0f s): RSS %.1f MB (%+.2f %% since the first hour), "
        "%ld cut, %ld processed, %ld entries (%lld in the transcript), %d threads\n",
        double(fed) / rate / 3600, double(clock.elapsed()) / 1000, endMb, 100 * growth, cut,
        processed, entries, static_cast<long long>(state.entries().size()), threads);
    const bool ok = std::abs(growth) <= 0.05 && cut == processed && cut == entries;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
