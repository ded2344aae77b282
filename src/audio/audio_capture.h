#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {

// Records one source of the sound server and delivers 16 kHz mono float chunks (of varying
// size) to onSamples while it runs. Each start makes a new record stream and a new resampler,
// so a changed device or device rate applies at the next start. Instances are independent.
class AudioCapture {
  public:
    static constexpr double targetRate = 16000;

    AudioCapture();
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Stops any previous run, then records from the source with this index (absent: the
    // server's default source). Returns once the stream runs; throws AudioError.
    void start(std::optional<quint32> deviceID);
    // Stops recording; nothing when not running. Not to be called from onSamples.
    void stop();
    bool isRunning() const;

    // Set before start (the run keeps the callback it started with). Called on the sound
    // server's thread with the connection's lock held: it must return quickly, hand the data
    // on itself, and never wait for a lock that is held around start() or stop().
    std::function<void(std::vector<float>)> onSamples;

    // Set before start, like onSamples. Called once, on the sound server's thread, when a
    // running capture ends without stop(): its device went away, or the sound server failed or
    // closed the stream. No more samples come after it; the capture still counts as running
    // until stop() is called, which may happen from any thread except inside these callbacks.
    std::function<void()> onEnded;

  private:
    struct Run;
    std::unique_ptr<Run> run_;
};

}  // namespace quorvane
