#pragma once

// Shared set-up of the tests that talk to the private sound server (the audio_pulse CTest
// fixture of tests/audio/pulse/server.cmake). Linking this gives the test binary its
// QCoreApplication too.

#include "audio/audio_capture.h"
#include "audio/audio_device.h"
#include "support/qt_wait.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::test {

using Clock = std::chrono::steady_clock;

// Empty when the server runs; otherwise why it could not be started.
QString serverUnavailable();
QString pulseDir();  // the folder of the server in use

// Runs pactl against the server; answers its standard output.
QString pactl(const QStringList& args);
int countLines(const QString& text);

// Plays interleaved float frames into a sink with pacat, between 0.2 s of silence before and
// after; returns when pacat has finished.
void play(const QString& sink, int rate, int channels, const std::vector<float>& frames);
// `seconds` of a sine per channel; `signs` gives each channel's sign (its count the channels).
std::vector<float> tone(int rate, std::vector<float> signs, double seconds, double freq = 440,
                        float amplitude = 0.5f);

std::optional<AudioDevice> deviceByUid(const QString& uid);

double rms(const std::vector<float>& s, std::size_t from, std::size_t to);
// First and one past the last sample with |x| above `threshold`; {0, 0} when none.
std::pair<std::size_t, std::size_t> loudSpan(const std::vector<float>& s, float threshold);

// What a capture delivered, with the arrival time of each chunk (for timing end of sound).
class Recording {
  public:
    void add(std::vector<float> chunk);
    std::vector<float> samples() const;
    std::size_t size() const;
    // Arrival time of the chunk holding sample `index`.
    Clock::time_point arrival(std::size_t index) const;
    // When sample `index` was recorded: its chunk's arrival less the samples after it in the
    // chunk (at the capture's 16 kHz).
    Clock::time_point timeOf(std::size_t index) const;
    // The arrival of the last chunk holding a sample above `threshold`, if any.
    std::optional<Clock::time_point> lastLoud(float threshold) const;
    // When each repetition of a sound began, from sample `from` on: the time of a sample above
    // `threshold` at least `gap` seconds after the previous onset (an alert sound lasts 0.73 s and
    // rings again after a pause).
    std::vector<Clock::time_point> onsets(std::size_t from, double gap = 1.2,
                                          float threshold = 0.02f) const;
    // How many samples, from sample `from` on, lie between the first and the last one above
    // `threshold` (0 when none is): the length of a sound heard after that point.
    std::size_t loudLength(std::size_t from, float threshold = 0.05f) const;

  private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::pair<std::size_t, Clock::time_point>> chunks_;  // end index, arrival
};

// Records what is played into a sink, from its monitor, for as long as it lives (after 0.2 s
// of lead-in). With makeDefault the sink is the default output meanwhile.
class MonitorRecorder {
  public:
    explicit MonitorRecorder(const QString& sink, bool makeDefault = false);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    Recording recording;

  private:
    QString previousDefault_;
    std::unique_ptr<AudioCapture> capture_;
};

}  // namespace quorvane::test

#define QUORVANE_REQUIRE_SERVER()                                              \
    do {                                                                       \
        if (!quorvane::test::serverUnavailable().isEmpty()) {                  \
            GTEST_SKIP() << "no sound server could be started: "               \
                         << quorvane::test::serverUnavailable().toStdString(); \
        }                                                                      \
    } while (0)
