// What the pack store and the translator add around the engine, as ratios measured in the same
// run: installing an archive against copying its bytes, and a translation through the
// translator (status check, worker hop, session) against calling the model directly.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "adapters/translator.h"
#include "language/langs.h"
#include "packs/pack_store.h"

namespace {

using namespace quorvane;

const QString sentence = QStringLiteral(
    "Mayday mayday, this is sailing vessel Aurora, we are taking water two miles south of the "
    "lighthouse, four persons on board, request immediate assistance.");

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

// A pack with random weights from the engine's generator; the archive is written beside it.
QString generate(const QString& name, const QStringList& shape) {
    const QString folder = workDir().filePath(name);
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    generator.start(
        QStringLiteral(QUORVANE_PYTHON),
        QStringList{QStringLiteral(QUORVANE_SOURCE_DIR "/tools/mt/make_ct2_model.py"),
                    QStringLiteral("--out"), folder, QStringLiteral("--argos"),
                    folder + QStringLiteral(".argosmodel"), QStringLiteral("--dtype"),
                    QStringLiteral("int8"), QStringLiteral("--eos-bias"), QStringLiteral("12")} +
            shape);
    if (!generator.waitForFinished(600000) || generator.exitCode() != 0) {
        std::fprintf(stderr, "pack generator failed\n");
        std::exit(1);
    }
    return folder;
}

const QString& mediumPack() {
    // About 20 MB of int8 weights: large enough that file work dominates installation.
    static const QString folder = generate(
        QStringLiteral("medium"),
        {QStringLiteral("--d-model"), QStringLiteral("256"), QStringLiteral("--ffn"),
         QStringLiteral("1024"), QStringLiteral("--heads"), QStringLiteral("4"),
         QStringLiteral("--enc-layers"), QStringLiteral("6"), QStringLiteral("--dec-layers"),
         QStringLiteral("6"), QStringLiteral("--vocab"), QStringLiteral("16000")});
    return folder;
}

void BM_CopyArchiveBytes(benchmark::State& state) {
    const QString archive = mediumPack() + QStringLiteral(".argosmodel");
    const QString target = workDir().filePath(QStringLiteral("copy.bin"));
    for (auto _ : state) {
        QFile::remove(target);
        QFile::copy(archive, target);
    }
    state.SetBytesProcessed(state.iterations() * QFile(archive).size());
}
BENCHMARK(BM_CopyArchiveBytes)->Unit(benchmark::kMillisecond);

void BM_InstallArchive(benchmark::State& state) {
    const QString archive = mediumPack() + QStringLiteral(".argosmodel");
    const QString root = workDir().filePath(QStringLiteral("store"));
    const PackStore store(root, PackCatalog());
    for (auto _ : state) {
        store.install(archive);  // checks, unpacks, loads the model once, renames
    }
    state.SetBytesProcessed(state.iterations() * QFile(archive).size());
    QDir(root).removeRecursively();
}
BENCHMARK(BM_InstallArchive)->Unit(benchmark::kMillisecond);

void BM_LoadModelOnly(benchmark::State& state) {
    const auto loader = PackStore::engineLoader();
    for (auto _ : state) benchmark::DoNotOptimize(loader(mediumPack()));
}
BENCHMARK(BM_LoadModelOnly)->Unit(benchmark::kMillisecond);

// Alternates a direct call of the model and a call through the translator on the same model,
// so that both see the same load on a shared machine; reports both and their ratio.
void BM_TranslatorAgainstDirectCall(benchmark::State& state) {
    const QString root = workDir().filePath(QStringLiteral("translator"));
    QDir().mkpath(root);
    QFile::link(mediumPack(), root + QStringLiteral("/en_ru"));
    const PackStore store(root, PackCatalog());
    Translator translator(store);
    const auto model = store.load({QStringLiteral("en"), QStringLiteral("ru")});
    const Lang en = Langs::find(QStringLiteral("en"));
    const Lang ru = Langs::find(QStringLiteral("ru"));
    const std::string text = sentence.toStdString();
    const auto throughTranslator = [&] {
        QFuture<QString> future = translator.translate(sentence, en, ru);
        QEventLoop loop;
        QFutureWatcher<QString> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished()) loop.exec();
        return future.result();
    };
    throughTranslator();  // the first call loads the translator's own copy of the model
    using Clock = std::chrono::steady_clock;
    Clock::duration direct{}, translated{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(model->translate(text));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(throughTranslator());
        const auto t2 = Clock::now();
        direct += t1 - t0;
        translated += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double directMs = std::chrono::duration<double, std::milli>(direct).count() / n;
    const double translatorMs = std::chrono::duration<double, std::milli>(translated).count() / n;
    state.counters["direct_ms"] = directMs;
    state.counters["translator_ms"] = translatorMs;
    state.counters["ratio"] = translatorMs / directMs;
}
BENCHMARK(BM_TranslatorAgainstDirectCall)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    mediumPack();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
