// The application's busiest moment: one Whisper transcription and two translations at the same
// time, on a budget of two threads in total, the way a two-core laptop runs them.
//
//   taskset -c 2,3 bench_concurrency     pin to two cores to see what such a laptop sees
//
// shared:  the three models compute on one ComputePool of 2 threads (what the application does:
//          every model shares nn::ComputePool::shared()).
// private: each model has its own pool of 2 threads, as every model used to build one.
// Counters: wall time until all three are done and each job's own time (ms); the most and the
// mean number of this process's threads the scheduler counts as runnable, sampled from
// /proc/self/task every half millisecond during the run (the sampling thread left out), and the
// share of samples above the budget (a thread handing its core over is runnable for a moment
// until it sleeps; starting the three job threads shows as well).
// Models are the generated ones of bench_whisper (base Q8_0) and bench_mt (base int8).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/mt/translator_model.h"
#include "engine/nn/compute_pool.h"
#include "engine/whisper/whisper.h"
#include "generated_models.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr int kBudget = 2;
const char* kMessage =
    "Mayday mayday mayday, this is sailing vessel Blue Star, position five miles south of the "
    "harbour, we are taking water and need immediate assistance, four persons on board.";

using bench::speechLikeAudio;

// Counts this process's runnable threads (the sampling thread left out) from their
// /proc/self/task/<tid>/stat files, kept open so that one sample reads them all within a few
// microseconds: a slow sample would count a thread that hands its core to another twice.
class RunnableThreads {
  public:
    RunnableThreads() { refresh(); }
    ~RunnableThreads() {
        for (int fd : files_) ::close(fd);
    }

    void refresh() {
        for (int fd : files_) ::close(fd);
        files_.clear();
        const std::string self = std::to_string(::gettid());
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) continue;
            const int fd = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) files_.push_back(fd);
        }
    }

    int count() const {
        int n = 0;
        char buf[512];
        for (int fd : files_) {
            const ssize_t len = ::pread(fd, buf, sizeof buf - 1, 0);
            if (len <= 0) continue;
            buf[len] = 0;
            const char* close = std::strrchr(buf, ')');
            if (close && close[1] == ' ' && close[2] == 'R') ++n;
        }
        return n;
    }

  private:
    std::vector<int> files_;
};

struct Models {
    std::shared_ptr<whisper::Model> recogniser;
    std::shared_ptr<mt::TranslatorModel> first, second;
};

Models load(bool shared) {
    const auto pool = std::make_shared<nn::ComputePool>(kBudget);
    auto budget = [&] { return shared ? pool : std::make_shared<nn::ComputePool>(kBudget); };
    const std::string pack = bench::translationPack(bench::kTranslationBase);
    Models m;
    m.recogniser =
        whisper::Model::load(bench::whisperModel(bench::kWhisperBase, "q8_0"), {.pool = budget()});
    m.first = mt::TranslatorModel::load(pack, {.pool = budget()});
    m.second = mt::TranslatorModel::load(pack, {.pool = budget()});
    return m;
}

void BM_TranscribeWhileTranslatingTwice(benchmark::State& state) {
    const bool shared = state.range(0) == 1;
    const Models models = load(shared);
    const auto audio = speechLikeAudio(5.0);
    whisper::DecodeOptions decode;
    decode.language = "en";
    decode.maxFallbacks = 0;
    decode.maxTokens = 20;
    const mt::TranslateOptions translate{.beamSize = 4, .maxDecodingLength = 40};

    double most = 0, meanSum = 0, overSum = 0, jobMs[3] = {0, 0, 0};
    for (auto _ : state) {
        std::atomic<bool> running{true};
        int top = 0;
        long samples = 0, total = 0, over = 0;
        std::thread sampler([&] {
            // Where allowed, the sampler preempts the engines for its few microseconds rather
            // than being preempted halfway through a sample.
            sched_param priority{};
            priority.sched_priority = 1;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
            RunnableThreads threads;
            while (running.load()) {
                if (samples % 64 == 0) threads.refresh();  // the job threads start late
                const int n = threads.count();
                top = std::max(top, n);
                total += n;
                over += n > kBudget;
                ++samples;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        auto timed = [&](int slot, auto&& job) {
            return std::thread([&, slot, job] {
                pthread_setname_np(pthread_self(), slot == 0 ? "transcribe" : "translate");
                const auto start = Clock::now();
                job();
                jobMs[slot] +=
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            });
        };
        std::thread a = timed(
            0, [&] { benchmark::DoNotOptimize(models.recogniser->transcribe(audio, decode)); });
        std::thread b = timed(
            1, [&] { benchmark::DoNotOptimize(models.first->translate(kMessage, translate)); });
        std::thread c = timed(
            2, [&] { benchmark::DoNotOptimize(models.second->translate(kMessage, translate)); });
        a.join();
        b.join();
        c.join();
        running.store(false);
        sampler.join();
        most = std::max(most, double(top));
        meanSum += samples ? double(total) / double(samples) : 0.0;
        overSum += samples ? double(over) / double(samples) : 0.0;
    }
    const double n = double(state.iterations());
    state.SetLabel(shared ? "one shared pool of 2" : "a pool of 2 per model");
    state.counters["most_runnable"] = most;
    state.counters["mean_runnable"] = meanSum / n;
    state.counters["over_budget"] = overSum / n;  // share of samples above the budget
    state.counters["transcribe_ms"] = jobMs[0] / n;
    state.counters["translate1_ms"] = jobMs[1] / n;
    state.counters["translate2_ms"] = jobMs[2] / n;
}

BENCHMARK(BM_TranscribeWhileTranslatingTwice)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
