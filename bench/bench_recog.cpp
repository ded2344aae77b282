// Self-test file loading against libsndfile's own read, clean-up of a recognised text, and a
// recognition through the Transcriber against the same engine call made directly.

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cmath>
#include <numbers>
#include <vector>

#include "adapters/transcriber.h"
#include "audio/audio_file.h"
#include "engine/whisper/whisper.h"

namespace {

const QString scratch = QStringLiteral(QUORVANE_BINARY_DIR "/bench-data/recog");

// One minute of stereo 44.1 kHz 16-bit audio, written once.
QString minuteOfAudio() {
    const QString path = scratch + QStringLiteral("/minute.wav");
    // Existence is the only check, so a change to the tone, length or format below takes effect
    // only once the old file is deleted.
    if (QFile::exists(path)) return path;
    QDir().mkpath(scratch);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    std::vector<float> frames(44100 * 2);
    // One buffered second is written sixty times. 440 Hz completes whole cycles in 44100 frames,
    // so the repeats join without a jump in phase.
    for (int second = 0; second < 60; ++second) {
        for (int i = 0; i < 44100; ++i) {
            const float s = 0.3f * float(std::sin(2 * std::numbers::pi * 440 * i / 44100.0));
            frames[2 * i] = s;
            // The right channel is the left one inverted at half level. Averaging the two leaves a
            // quarter of s, a peak of 0.075, so a mono mix is not silent.
            frames[2 * i + 1] = -0.5f * s;
        }
        // The count is in frames, not floats: 44100 frames take all 88200 values of the buffer.
        sf_writef_float(f, frames.data(), 44100);
    }
    sf_close(f);
    return path;
}

void BM_LoadAudioFile(benchmark::State& state) {
    const QString path = minuteOfAudio();
    std::size_t samples = 0;
    for (auto _ : state) samples = quorvane::AudioFile::load(path).size();
    // Each iteration covers 60 s of audio, and kIsRate divides the total by the measured time: 10
    // iterations in 2 s show 300.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["samples"] = double(samples);
}
BENCHMARK(BM_LoadAudioFile)->Unit(benchmark::kMillisecond);

// libsndfile's read alone: the floor under BM_LoadAudioFile.
void BM_ReadWithLibsndfileOnly(benchmark::State& state) {
    const QString path = minuteOfAudio();
    // Room for 32768 frames of two floats, the count asked of sf_readf_float() below. With more
    // channels the buffer has to grow or the count to shrink.
    std::vector<float> buffer(65536);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        while (sf_readf_float(f, buffer.data(), 32768) > 0) benchmark::DoNotOptimize(buffer.data());
        sf_close(f);
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadWithLibsndfileOnly)->Unit(benchmark::kMillisecond);

void BM_Clean(benchmark::State& state) {
    const QString raw = QStringLiteral(
        " <|en|> Mayday, mayday, mayday (inaudible) this is the sailing yacht Blue Heron, "
        "[noise] position two miles south of the harbour entrance ♪ ");
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::Transcriber::clean(raw));
}
BENCHMARK(BM_Clean)->Unit(benchmark::kMicrosecond);

// A tiny generated model steered to say "Mayday" (see tools/whisper/make_model.py).
QString tinyModelFolder() {
    const QString folder = scratch + QStringLiteral("/model");
    const QString file = folder + QStringLiteral("/ggml-tiny.bin");
    if (QFile::exists(file)) return folder;
    QDir().mkpath(folder);
    // execute() blocks until the script has ended, so the path is not returned while the file is
    // still being written.
    QProcess::execute(QStringLiteral(QUORVANE_PYTHON),
                      {QStringLiteral(QUORVANE_SOURCE_DIR "/tools/whisper/make_model.py"), "--out",
                       file, "--steer", "0:50259,3:44,4:64,5:88,6:67,7:64,8:88,9:50257"});
    return folder;
}

std::vector<float> utterance() {
    std::vector<float> s(5 * 16000);
    // A step of 0.07 rad per sample is about 178 Hz at 16 kHz. The signal only has to be the same
    // for both recognition benchmarks.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.2f * float(std::sin(0.07 * double(i)));
    return s;
}

void BM_RecogniseDirectly(benchmark::State& state) {
    const QString file = quorvane::Transcriber::modelFile(tinyModelFolder());
    const auto model = quorvane::whisper::Model::load(QFile::encodeName(file).toStdString());
    const auto samples = utterance();
    // The options come from the Transcriber's own helpers, so the direct call needs no second set
    // of decoding settings kept in step by hand.
    const auto options = quorvane::Transcriber::decodeOptions(
        QStringLiteral("en"), quorvane::Transcriber::windowFor(file));
    for (auto _ : state) benchmark::DoNotOptimize(model->transcribe(samples, options));
}
BENCHMARK(BM_RecogniseDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecogniseThroughTranscriber(benchmark::State& state) {
    quorvane::Transcriber transcriber;
    // Loading is waited for before the loop, which keeps it out of the timed calls.
    transcriber.load(tinyModelFolder()).waitForFinished();
    const auto samples = utterance();
    for (auto _ : state) {
        // result() blocks until the future is finished, so calls never overlap. Real time is
        // reported because a blocked thread uses no CPU time.
        benchmark::DoNotOptimize(transcriber.transcribe(samples, QStringLiteral("en")).result());
    }
}
BENCHMARK(BM_RecogniseThroughTranscriber)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
