/*
 * Checks the progress lines printed during a long recognition, and above all when they stop. Each
 * test creates a progress object in an inner block, so its destructor runs before the final look
 * at what was printed. Output goes through a sink into a mutex-guarded list, as it can come from
 * another thread while a test polls.
 */
#include "cli/self_test_progress.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <mutex>
#include <thread>

using quorvane::SelfTestProgress;
using namespace std::chrono_literals;

namespace {

// Collects the lines a progress object prints, from whichever thread prints them.
struct Lines {
    std::mutex mutex;
    QStringList lines;
    // The returned function keeps a pointer to this object, so the object must outlive the
    // progress that holds it; the tests declare it first.
    SelfTestProgress::Sink sink() {
        return [this](const QString& line) {
            const std::lock_guard lock(mutex);
            lines << line;
        };
    }
    QStringList taken() {
        const std::lock_guard lock(mutex);
        return lines;
    }
};

}  // namespace

TEST(SelfTestProgress, OneWindowPrintsNothing) {
    Lines out;
    { const SelfTestProgress progress(SelfTestProgress::windowSamples, 1ms, out.sink()); }
    { const SelfTestProgress progress(0, 1ms, out.sink()); }
    EXPECT_EQ(out.taken(), QStringList());
}

TEST(SelfTestProgress, LongerAudioPrintsItsLengthThenASignOfLifeUntilTheEnd) {
    Lines out;
    QStringList whileRunning;
    {
        // One sample past an hour: 57600001 / 16000 = 3600.0000625 s. At 480000 samples per 30 s
        // window that is 120 full windows and one sample more, so 121.
        const SelfTestProgress progress(3600 * 16000 + 1, 20ms, out.sink());
        const auto deadline = std::chrono::steady_clock::now() + 30s;  // a broken ticker
        while (out.taken().size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        whileRunning = out.taken();
    }
    ASSERT_GE(whileRunning.size(), 3);
    EXPECT_EQ(whileRunning[0],
              "progress: recognising 3600.0000625 s of audio in 121 windows of 30 s");
    for (int i = 1; i < whileRunning.size(); ++i) {
        EXPECT_TRUE(whileRunning[i].startsWith("progress: still recognising after "))
            << whileRunning[i].toStdString();
        EXPECT_TRUE(whileRunning[i].endsWith(" s")) << whileRunning[i].toStdString();
    }
    // Destroyed: no line comes after.
    const qsizetype printed = out.taken().size();
    // Five intervals of 20 ms: a ticker that outlived its object would have had time to print
    // again.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(out.taken().size(), printed);
}

TEST(SelfTestProgress, EndsAtOnceWithALongInterval) {
    Lines out;
    const auto start = std::chrono::steady_clock::now();
    { const SelfTestProgress progress(2 * SelfTestProgress::windowSamples, 1h, out.sink()); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not an hour
    EXPECT_EQ(out.taken().size(), 1);
}
