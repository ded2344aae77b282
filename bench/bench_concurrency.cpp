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
//
// BM_UnderLoad: one translation (greedy or beam 4) or one base Q8_0 encoder pass on a pool of
// 1, 2 or 4 threads, alone (load:0) or while this benchmark keeps all but two of the CPUs it
// may run on busy with spinning threads of its own (load:1; at least one), the way other
// programs take the cores of a laptop. With more threads than free cores, the time should stay
// near what the free cores give.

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
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/mt/translator_model.h"
#include "engine/nn/compute_pool.h"
#include "engine/whisper/whisper.h"
#include "engine/whisper/whisper_model.h"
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

// Threads that spin at normal priority until destroyed.
class BusyThreads {
  public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "busy");
                unsigned x = 1;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 1000; ++k) x = x * 1664525u + 1013904223u;
                    benchmark::DoNotOptimize(x);
                }
            });
        }
    }
    ~BusyThreads() {
        stop_.store(true);
        for (auto& t : threads_) t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return int(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

enum class Job { Greedy, Beam4, Encode };

void BM_UnderLoad(benchmark::State& state) {
    const auto job = Job(state.range(0));
    const int threads = int(state.range(1));
    const bool loaded = state.range(2) != 0;
    const auto pool = std::make_shared<nn::ComputePool>(threads);
    std::function<void()> once;
    std::shared_ptr<mt::TranslatorModel> translator;
    std::shared_ptr<whisper::WhisperModel> recogniser;
    std::unique_ptr<whisper::InferenceState> encoderState;
    if (job == Job::Encode) {
        recogniser = std::dynamic_pointer_cast<whisper::WhisperModel>(
            whisper::Model::load(bench::whisperModel(bench::kWhisperBase, "q8_0"), {.pool = pool}));
        encoderState = recogniser->newState();
        recogniser->mel(speechLikeAudio(5.0))
            .window(0, whisper::kWindowFrames, encoderState->mel.data());
        once = [&] { recogniser->transformer().encode(*encoderState); };
    } else {
        translator = mt::TranslatorModel::load(bench::translationPack(bench::kTranslationBase),
                                               {.pool = pool});
        const mt::TranslateOptions options{.beamSize = job == Job::Greedy ? 1 : 4};
        once = [&, options] { benchmark::DoNotOptimize(translator->translate(kMessage, options)); };
    }
    once();  // first-call allocations out of the figures
    const int busy = loaded ? std::max(1, usableCpus() - 2) : 0;
    {
        const BusyThreads load(busy);
        for (auto _ : state) once();
    }
    const char* names[] = {"translate greedy", "translate beam4", "encode base q8_0"};
    state.SetLabel(std::string(names[int(job)]) + ", " + std::to_string(busy) + " busy threads");
    state.counters["busy_threads"] = busy;
}

BENCHMARK(BM_UnderLoad)
    ->ArgNames({"job", "threads", "load"})
    ->ArgsProduct({{0, 1}, {1, 2, 4}, {0, 1}})
    ->ArgsProduct({{2}, {1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
