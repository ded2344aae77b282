// The live transcript measured: radio audio fed in real time (20 ms chunks on the clock)
// through AppState's listening road with a real model and the shipped en>ru pack, on a compute
// pool of 2 threads. A tool run by hand (see bench/README.md for the figures), not a test:
//
//   live_transcript --model FOLDER [--voice festival|espeak] [--runs 5] [--heldout 10]
//                   [--intervals 1,0.5] [--mayday WAV]
//
// Pin it to two cores as the target machine has them: taskset -c 0,1 live_transcript ...
//
// 1. Alert latency. A Mayday call (the WAV given, 16 kHz mono; otherwise the call below spoken
//    by the voice) is fed after a second of quiet noise. The end of the first "Mayday" is where
//    the first stretch of speech ends (frames within 35 dB of the loudest, then at least 100 ms
//    below); the latency runs from there to the moment the alert is listed. Per pass interval,
//    and with the live transcript off, the median and range over the runs.
// 2. CPU. Process time (user + system) from the first chunk to the finished entry, with the
//    live transcript on and off; the difference per second of speech.
// 3. Final text on and off. The first N English rows of data/demo/asr-heldout.tsv, spoken by
//    the voice, each fed with the live transcript on (at the first interval) and off; the
//    finished entries' texts and translations must be identical.
// 4. A 60 s call (five held-out calls run together, cut at the segmenter's cap) and ten calls
//    back to back: the entries made, rows still in progress (must be 0), resident memory
//    before and after.

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>

#include "audio/audio_file.h"
#include "audio/espeak_engine.h"
#include "audio/festival_engine.h"
#include "audio/resampler.h"
#include "core/app_state.h"
#include "core/settings_keys.h"
#include "support/qt_wait.h"

using namespace quorvane;

namespace {

constexpr int kRate = 16000;
const QString kShipped = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane");
const QString kMayday = QStringLiteral(
    "Mayday, Mayday, Mayday. This is the sailing yacht Blue Heron, Blue Heron, Blue Heron. "
    "Our position is two miles south of the harbour entrance. We have hit a rock and are "
    "taking on water. Four persons on board. We need immediate assistance. Over.");

double residentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<float> noise(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> n(0.0f, 0.001f);
    std::vector<float> out(std::size_t(seconds * kRate));
    for (float& x : out) x = n(random);
    return out;
}

void append(std::vector<float>& to, const std::vector<float>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Speech of `text` at 16 kHz by the chosen voice, at about -6 dB peak, without its silent edges.
std::vector<float> speak(const QString& text, const QString& voiceEngine) {
    std::vector<float> out;
    if (voiceEngine == QStringLiteral("festival")) {
        const FestivalEngine festival;
        for (const SpeechVoice& voice : festival.voices()) {
            if (voice.name != QStringLiteral("cmu_us_slt_arctic_hts")) continue;
            if (const auto speech = festival.render(text, voice, 1.0, [] { return false; })) {
                Resampler resampler(speech->sampleRate, kRate);
                resampler.process(speech->samples, out);
                resampler.flush(out);
            }
        }
        if (out.empty()) throw std::runtime_error("Festival's slt voice did not speak");
    } else {
        EspeakEngine& espeak = EspeakEngine::shared();
        const std::vector<float> raw =
            espeak.render(text, std::nullopt, QStringLiteral("en-GB"), 160, [] { return false; });
        Resampler resampler(espeak.sampleRate(), kRate);
        resampler.process(raw, out);
        resampler.flush(out);
    }
    float peak = 0;
    for (float x : out) peak = std::max(peak, std::abs(x));
    if (peak > 0) {
        for (float& x : out) x *= 0.5f / peak;
    }
    const auto loud = [](float x) { return std::abs(x) > 0.01f; };
    const auto first = std::find_if(out.begin(), out.end(), loud);
    const auto last = std::find_if(out.rbegin(), out.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>();
}

// Where the first stretch of speech ends, in samples. A 20 ms frame is speech when it is more
// than 5 dB above the channel's floor (the 10th percentile of the frame levels) and within
// 35 dB of the loudest frame; the stretch begins with 100 ms of speech and ends at the first
// 40 ms without.
std::size_t firstWordEnd(const std::vector<float>& s) {
    constexpr std::size_t frame = 320;
    std::vector<float> db;
    for (std::size_t i = 0; i + frame <= s.size(); i += frame) {
        double sum = 0;
        for (std::size_t k = 0; k < frame; ++k) sum += double(s[i + k]) * s[i + k];
        db.push_back(float(10 * std::log10(sum / frame + 1e-12)));
    }
    if (db.empty()) return 0;
    std::vector<float> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    const float threshold = std::max(sorted[sorted.size() / 10] + 5, sorted.back() - 35);
    int run = 0, quiet = 0;
    bool started = false;
    for (std::size_t f = 0; f < db.size(); ++f) {
        if (db[f] > threshold) {
            quiet = 0;
            started = started || ++run >= 5;
        } else {
            run = 0;
            if (started && ++quiet >= 2) return (f - 1) * frame;
        }
    }
    return s.size();
}

struct Heldout {
    QString id, text;
};
QList<Heldout> heldoutEnglish(int count) {
    QFile file(QStringLiteral(QUORVANE_SOURCE_DIR "/data/demo/asr-heldout.tsv"));
    QList<Heldout> rows;
    if (!file.open(QIODevice::ReadOnly)) return rows;
    QTextStream in(&file);
    while (!in.atEnd() && rows.size() < count) {
        const QStringList f = in.readLine().split(QLatin1Char('\t'));
        if (f.size() < 8 || f[0].startsWith(QLatin1Char('#')) || f[1] != QStringLiteral("en"))
            continue;
        rows.push_back({f[0], f[7]});
    }
    return rows;
}

// One listening AppState in a private home.
class Listener {
  public:
    Listener(const QString& model, bool live, double interval) {
        const QString config = home_.filePath("config"), data = home_.filePath("data");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        const QString packs = QDir(data).filePath("Quorvane/Packs");
        QDir().mkpath(packs);
        QFile::link(kShipped + "/Packs/en_ru", packs + "/en_ru");
        QSettings settings{QLatin1String(SettingsKeys::organisation),
                           QLatin1String(SettingsKeys::application)};
        settings.setValue(QLatin1String(SettingsKeys::modelFolder), model);
        settings.setValue(QLatin1String(SettingsKeys::airLang), "en");
        settings.setValue(QLatin1String(SettingsKeys::liveTranscript), live);
        settings.setValue(QLatin1String(SettingsKeys::livePassInterval), interval);
        settings.sync();
        AppState::Options options;
        options.externalRadioFeed = true;
        options.computeThreads = 2;
        options.bundledModelsRoot = QString();
        options.bundledPacksRoot = QString();
        app_ = std::make_unique<AppState>(options);
        test::waitUntil(
            [&] { return app_->working().modelState.kind != ModelState::Kind::loading; },
            std::chrono::minutes(5));
        if (!app_->working().modelState.isReady())
            throw std::runtime_error("model not ready: " + app_->working().status.toStdString());
        app_->toggleListening();
    }
    AppState& app() { return *app_; }

    struct Run {
        std::optional<double> alertAt;  // seconds from the first sample fed
        double cpu = 0;                 // process seconds until every entry was made
        int inProgressLeft = 0;
    };
    // Feeds `audio` on the clock, then waits for the entries it makes (at least `entries`).
    Run feed(const std::vector<float>& audio, qsizetype entries) {
        Run run;
        const qsizetype before = app_->entries().size();
        const qsizetype alertsBefore = app_->alerts().size();
        QElapsedTimer clock;
        const auto connection =
            QObject::connect(app_->alertsModel(), &QAbstractItemModel::rowsInserted, [&] {
                if (!run.alertAt && app_->alerts().size() > alertsBefore)
                    run.alertAt = double(clock.nsecsElapsed()) / 1e9;
            });
        const double cpu0 = cpuSeconds();
        clock.start();
        std::size_t fed = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const std::size_t due =
                std::min(audio.size(), std::size_t(double(clock.nsecsElapsed()) / 1e9 * kRate));
            while (fed + 320 <= due) {
                app_->feedRadio(std::vector<float>(audio.begin() + std::ptrdiff_t(fed),
                                                   audio.begin() + std::ptrdiff_t(fed + 320)));
                fed += 320;
            }
        });
        tick.start(20);
        test::waitUntil([&] { return fed + 320 > audio.size(); },
                        std::chrono::milliseconds(std::int64_t(audio.size() / 16) + 5000));
        tick.stop();
        const auto finished = [&] {
            const QList<Entry>& all = app_->entries();
            return all.size() - before >= entries && app_->working().pending == 0 &&
                   std::none_of(all.begin(), all.end(),
                                [](const Entry& e) { return e.inProgress; });
        };
        test::waitUntil(finished, std::chrono::minutes(3));
        run.cpu = cpuSeconds() - cpu0;
        for (const Entry& e : app_->entries()) run.inProgressLeft += e.inProgress ? 1 : 0;
        QObject::disconnect(connection);
        return run;
    }

  private:
    QTemporaryDir home_;
    std::unique_ptr<AppState> app_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? NAN
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    QString model, voice = QStringLiteral("festival"), maydayWav;
    int runs = 5, heldout = 10;
    QList<double> intervals{1.0, 0.5};
    const QStringList args = qapp.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "--model")
            model = value;
        else if (key == "--voice")
            voice = value;
        else if (key == "--runs")
            runs = value.toInt();
        else if (key == "--heldout")
            heldout = value.toInt();
        else if (key == "--mayday")
            maydayWav = value;
        else if (key == "--intervals") {
            intervals.clear();
            for (const QString& v : value.split(',')) intervals << v.toDouble();
        }
    }
    if (model.isEmpty()) {
        std::fprintf(stderr, "usage: live_transcript --model FOLDER [options] (see the source)\n");
        return 2;
    }
    std::printf("model %s, voice %s, %d cores seen\n", qPrintable(model), qPrintable(voice),
                int(sysconf(_SC_NPROCESSORS_ONLN)));

    // 1 and 2: latency and CPU on the Mayday.
    const std::vector<float> mayday =
        maydayWav.isEmpty() ? speak(kMayday, voice) : AudioFile::load(maydayWav);
    std::vector<float> maydayFeed = noise(1.0, 1);
    const double wordEnd = 1.0 + double(firstWordEnd(mayday)) / kRate;
    append(maydayFeed, mayday);
    append(maydayFeed, noise(2.0, 2));
    const double speechSeconds = double(mayday.size()) / kRate;
    std::printf("mayday: %.1f s of speech, first word ends at %.2f s of the call\n", speechSeconds,
                wordEnd - 1.0);
    std::vector<std::pair<QString, double>> settingsRuns;
    settingsRuns.push_back({QStringLiteral("off"), 0.0});
    for (double interval : intervals) settingsRuns.push_back({QStringLiteral("on"), interval});
    double cpuOff = NAN;
    for (const auto& [mode, interval] : settingsRuns) {
        Listener listener(model, mode == QStringLiteral("on"), interval > 0 ? interval : 1.0);
        std::vector<double> latency, cpu;
        int missed = 0;
        for (int r = 0; r < runs; ++r) {
            const Listener::Run run = listener.feed(maydayFeed, 1);
            cpu.push_back(run.cpu);
            if (run.alertAt) {
                latency.push_back(*run.alertAt - wordEnd);
            } else {
                ++missed;
            }
        }
        const double cpuMedian = median(cpu);
        if (mode == QStringLiteral("off")) cpuOff = cpuMedian;
        const auto [lo, hi] = std::minmax_element(latency.begin(), latency.end());
        const LivePassCounts counts = listener.app().liveCounts();
        std::printf(
            "live %-3s interval %.2f s: alert latency median %.2f s (%.2f to %.2f, %zu runs, "
            "%d without alert); CPU %.2f s per call, %+.3f s per second of speech; passes %d "
            "made, %d left out\n",
            qPrintable(mode), interval, median(latency), latency.empty() ? NAN : *lo,
            latency.empty() ? NAN : *hi, latency.size(), missed, cpuMedian,
            (cpuMedian - cpuOff) / speechSeconds, counts.started, counts.skipped);
        std::fflush(stdout);
    }

    // 3: the finished entries with the live transcript on and off.
    if (heldout > 0) {
        const QList<Heldout> rows = heldoutEnglish(heldout);
        std::vector<float> calls = noise(1.0, 3);
        for (const Heldout& row : rows) {
            append(calls, speak(row.text, voice));
            append(calls, noise(1.5, 4));
        }
        QList<QList<std::pair<QString, QString>>> results;
        for (const bool live : {false, true}) {
            Listener listener(model, live, intervals.value(0, 1.0));
            listener.feed(calls, rows.size());
            QList<std::pair<QString, QString>> texts;
            for (const Entry& e : listener.app().entries())
                texts.push_back({e.original, e.translated.value_or(QString())});
            results << texts;
            std::printf("held-out, live %s: %lld entries, %d passes made, %d left out\n",
                        live ? "on" : "off", static_cast<long long>(texts.size()),
                        listener.app().liveCounts().started, listener.app().liveCounts().skipped);
        }
        int same = 0;
        for (qsizetype i = 0; i < std::min(results[0].size(), results[1].size()); ++i) {
            if (results[0][i] == results[1][i]) {
                ++same;
            } else {
                std::printf("  differs: %s | %s\n", qPrintable(results[0][i].first),
                            qPrintable(results[1][i].first));
            }
        }
        std::printf("held-out: %d of %lld finished entries identical (text and translation)\n",
                    same, static_cast<long long>(results[0].size()));
    }

    // 4: a 60 s call and calls back to back.
    {
        const QList<Heldout> rows = heldoutEnglish(10);
        std::vector<float> longCall = noise(1.0, 5);
        for (const Heldout& row : rows) {
            if (double(longCall.size()) / kRate > 61) break;
            append(longCall, speak(row.text, voice));
            append(longCall, noise(0.3, 6));  // shorter than the segmenter's hangover
        }
        append(longCall, noise(2.0, 7));
        std::vector<float> backToBack = noise(1.0, 8);
        for (const Heldout& row : rows) {
            append(backToBack, speak(row.text, voice));
            append(backToBack, noise(1.2, 9));
        }
        Listener listener(model, true, intervals.value(0, 1.0));
        const double rss0 = residentMb();
        for (int r = 0; r < 3; ++r) {
            const Listener::Run run = listener.feed(longCall, 2);
            std::printf(
                "%.0f s call, run %d: %lld entries in all, %d rows in progress left, "
                "resident %.0f MB (%.0f MB before the first)\n",
                double(longCall.size()) / kRate, r + 1,
                static_cast<long long>(listener.app().entries().size()), run.inProgressLeft,
                residentMb(), rss0);
        }
        const Listener::Run run = listener.feed(backToBack, rows.size());
        std::printf(
            "%lld calls back to back: %lld entries in all, %d rows in progress left, "
            "resident %.0f MB; passes %d made, %d left out\n",
            static_cast<long long>(rows.size()),
            static_cast<long long>(listener.app().entries().size()), run.inProgressLeft,
            residentMb(), listener.app().liveCounts().started, listener.app().liveCounts().skipped);
    }
    return 0;
}
