// From the segmenter's utterance to the entry in the transcript, through AppState with its
// real transcriber and translator on 2 threads: generated base-shaped Whisper models (F16 and
// Q8_0, steered to say a 24-character sentence, so decoding takes as many steps as a short
// call) and a generated base-shaped int8 translation pack.
//
// The same with the demo models shipped with the program (type "demo": the Q8_0 demo Whisper
// model and the demo en>ru pack) on held-out synthetic calls of 3 and 10 s at 20 dB
// (tools/demo/eval_demo.py --render-call), so recognition and translation do real work.
//
// Each iteration feeds one utterance (a tone of 3, 5 or 10 s, or a call, with quiet noise
// around it) and waits for its entry. The counters split the time: recognition and translation
// measured alone on the same samples and text, alert detection, and the rest (queueing, hand-overs,
// the entry) as what remains of the whole.
//
//   bench_core [--benchmark_filter=...]   models are generated on first use under
//   <build>/bench-models/core (the base F16 model takes a minute or two).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <random>

#include "adapters/transcriber.h"
#include "adapters/translator.h"
#include "audio/audio_file.h"
#include "core/app_state.h"
#include "core/settings_keys.h"
#include "language/alert_detector.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int kThreads = 2;
constexpr char kSentence[] = "Marina, this is Nordlys.";  // 24 tokens, as a short call
const char* const kTypes[] = {"f16", "q8_0", "demo"};
const QString kShipped = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane");

fs::path benchDir() {
    const fs::path dir = fs::path(QUORVANE_BINARY_DIR) / "bench-models" / "core";
    fs::create_directories(dir);
    return dir;
}

void run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        throw std::runtime_error("generator failed: " + arguments.join(' ').toStdString());
    }
}

// A model folder with a base-shaped model of `type` that says kSentence.
QString whisperModel(const std::string& type) {
    if (type == "demo") return kShipped + "/Models/whisper-demo";
    const fs::path folder = benchDir() / ("whisper-base-" + type);
    const fs::path file = folder / "ggml-base.bin";
    if (fs::exists(file)) return QString::fromStdString(folder.string());
    fs::create_directories(folder);
    const QString part = QString::fromStdString(file.string()) + ".part";
    run(QStringLiteral(QUORVANE_PYTHON),
        {QStringLiteral(QUORVANE_SOURCE_DIR "/tools/whisper/make_model.py"), "--out", part,
         "--type", QString::fromStdString(type), "--state", "512", "--heads", "8", "--enc-layers",
         "6", "--dec-layers", "6", "--steer", test::steerArgument(kSentence)});
    fs::rename(part.toStdString(), file);
    return QString::fromStdString(folder.string());
}

// A base-shaped int8 en>ru pack (6+6 layers, d 512, 32k vocabulary). The end-of-sentence
// bias makes its random weights stop after 17 tokens for kSentence, about as long as a real
// translation.
QString translationPack(const std::string& type) {
    if (type == "demo") return kShipped + "/Packs/en_ru";
    const fs::path folder = benchDir() / "pack-en_ru";
    if (fs::exists(folder / "model" / "model.bin")) return QString::fromStdString(folder.string());
    run(QStringLiteral(QUORVANE_PYTHON),
        {QStringLiteral(QUORVANE_SOURCE_DIR "/tools/mt/make_ct2_model.py"),
         "--dtype",
         "int8",
         "--out",
         QString::fromStdString(folder.string()),
         "--d-model",
         "512",
         "--ffn",
         "2048",
         "--heads",
         "8",
         "--enc-layers",
         "6",
         "--dec-layers",
         "6",
         "--vocab",
         "32000",
         "--eos-bias",
         "2.8",
         "--from-code",
         "en",
         "--to-code",
         "ru"});
    return QString::fromStdString(folder.string());
}

// A held-out call of about `seconds` of speech (16 kHz), rendered once.
std::vector<float> call(double seconds) {
    const fs::path file = benchDir() / ("demo-call-" + std::to_string(int(seconds)) + ".wav");
    if (!fs::exists(file)) {
        const QString part = QString::fromStdString(file.string()) + ".part.wav";
        run(QStringLiteral(QUORVANE_PYTHON),
            {QStringLiteral(QUORVANE_SOURCE_DIR "/tools/demo/eval_demo.py"), "--render-call",
             QString::number(seconds), "--out", part});
        fs::rename(part.toStdString(), file);
    }
    return AudioFile::load(QString::fromStdString(file.string()));
}

// One second of quiet noise, the sound (`seconds` of tone, or a call for the demo models),
// 1.5 s of quiet noise.
std::vector<float> utterance(const std::string& type, double seconds) {
    constexpr double rate = 16000;
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<float> out;
    for (int i = 0; i < 16000; ++i) out.push_back(noise(random));
    if (type == "demo") {
        const std::vector<float> speech = call(seconds);
        out.insert(out.end(), speech.begin(), speech.end());
    } else {
        for (long i = 0; i < std::lround(seconds * rate); ++i) {
            out.push_back(0.3f * float(std::sin(2 * std::numbers::pi * 440 * double(i) / rate)));
        }
    }
    for (int i = 0; i < 24000; ++i) out.push_back(noise(random));
    return out;
}

// One listening AppState per model type, in a private home, kept for the whole run.
class Bench {
  public:
    explicit Bench(const std::string& type) {
        const QString config = home_.filePath("config"), data = home_.filePath("data");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        const QString packs = QDir(data).filePath("Quorvane/Packs");
        QDir().mkpath(packs);
        QFile::link(translationPack(type), packs + "/en_ru");
        QSettings settings{QLatin1String(SettingsKeys::organisation),
                           QLatin1String(SettingsKeys::application)};
        settings.setValue(QLatin1String(SettingsKeys::modelFolder), whisperModel(type));
        settings.setValue(QLatin1String(SettingsKeys::airLang), "en");
        settings.sync();

        AppState::Options options;
        options.externalRadioFeed = true;
        options.computeThreads = kThreads;
        options.bundledModelsRoot = QString();
        options.bundledPacksRoot = QString();
        app_ = std::make_unique<AppState>(options);
        test::waitUntil(
            [&] { return app_->working().modelState.kind != ModelState::Kind::loading; },
            std::chrono::minutes(5));
        if (!app_->working().modelState.isReady()) {
            throw std::runtime_error("model not ready: " + app_->working().status.toStdString());
        }
        app_->toggleListening();
    }
    AppState& app() { return *app_; }

  private:
    QTemporaryDir home_;
    std::unique_ptr<AppState> app_;
};

// Torn down before main returns, while the sound-server connection and Qt still exist.
std::map<std::string, std::unique_ptr<Bench>>& benches() {
    static std::map<std::string, std::unique_ptr<Bench>> all;
    return all;
}

Bench& benchFor(const std::string& type) {
    auto& bench = benches()[type];
    if (!bench) bench = std::make_unique<Bench>(type);
    return *bench;
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_UtteranceToEntry(benchmark::State& state) {
    const std::string type = kTypes[state.range(0)];
    const double seconds = double(state.range(1));
    Bench& bench = benchFor(type);
    AppState& app = bench.app();
    const std::vector<float> audio = utterance(type, seconds);
    const Lang en = Langs::find("en"), ru = Langs::find("ru");

    int added = 0;
    const auto counting =
        QObject::connect(app.entriesModel(), &QAbstractItemModel::rowsInserted, [&] { ++added; });
    double whole = 0, recognition = 0, translation = 0, alerts = 0;
    QString text, translated;
    for (auto _ : state) {
        const int expected = added + 1;
        for (std::size_t i = 0; i < audio.size(); i += 320) {
            const auto end = std::min(audio.size(), i + 320);
            app.feedRadio(std::vector<float>(audio.begin() + long(i), audio.begin() + long(end)));
        }
        // The utterance was cut inside feedRadio; its work starts on the event loop.
        QElapsedTimer timer;
        timer.start();
        test::waitUntil([&] { return added >= expected && app.working().pending == 0; },
                        std::chrono::minutes(2));
        const double ms = msSince(timer);
        whole += ms;
        state.SetIterationTime(ms / 1000);

        const Entry entry = app.entries().last();
        text = entry.original;
        translated = entry.translated.value_or(QString());
        // The parts alone, on the same input: the utterance as cut (0.3 s before the onset,
        // 0.9 s of quiet after the end).
        std::vector<float> samples(audio.begin() + 16000 - 4800, audio.end() - 24000 + 14400);
        QElapsedTimer part;
        part.start();
        test::resultOf(app.transcriber().transcribe(samples, QStringLiteral("en")));
        recognition += msSince(part);
        part.restart();
        test::resultOf(app.translator().translate(text, en, ru));
        translation += msSince(part);
        part.restart();
        benchmark::DoNotOptimize(AlertDetector::detect({text, translated}));
        alerts += msSince(part);
    }
    QObject::disconnect(counting);
    const double n = double(state.iterations());
    state.counters["whole_ms"] = whole / n;
    state.counters["recognition_ms"] = recognition / n;
    state.counters["translation_ms"] = translation / n;
    state.counters["alerts_ms"] = alerts / n;
    state.counters["queueing_ms"] = (whole - recognition - translation - alerts) / n;
    state.counters["translated_chars"] = double(translated.size());
    state.SetLabel(type + " " + std::to_string(int(seconds)) + " s, " + std::to_string(kThreads) +
                   " threads: \"" + text.toStdString() + "\"");
}

BENCHMARK(BM_UtteranceToEntry)
    ->ArgNames({"type", "seconds"})
    ->ArgsProduct({{0, 1}, {3, 5, 10}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_UtteranceToEntry)
    ->ArgNames({"type", "seconds"})
    ->ArgsProduct({{2}, {3, 10}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benches().clear();
    return 0;
}
