#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_operation;

namespace quorvane {

// Plays one block of mono float samples on a sink and reports when the server has played it
// out (the drain completes). Every call, construction and destruction included, must hold
// the PulseConnection lock; onEnd runs on the loop's thread.
class PlaybackStream {
  public:
    enum class State { starting, playing, drained, failed, stopped };

    // `sinkName` empty: the server's default sink. With `endWhenMoved`, a stream that the
    // server moves to another sink (its own went away) ends as failed, with moved() set,
    // instead of playing on elsewhere.
    PlaybackStream(pa_context* context, std::vector<float> samples, int rate,
                   const QByteArray& sinkName, std::function<void()> onEnd,
                   bool endWhenMoved = false);
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    State state() const { return state_; }
    bool ended() const {
        return state_ == State::drained || state_ == State::failed || state_ == State::stopped;
    }
    int error() const { return error_; }  // libpulse code when failed
    bool moved() const { return moved_; }

    // Ends the sound now: cork, flush, disconnect.
    void stop();

  private:
    void onState();
    void onWritable(std::size_t bytes);
    void end(State state);
    void release();

    std::vector<float> samples_;
    std::size_t written_ = 0;  // samples handed to the server
    pa_stream* stream_ = nullptr;
    // The drain in flight: its callback holds `this`, so release() cancels it (the stream's
    // own end comes later, and the drain's answer can arrive before it).
    pa_operation* drain_ = nullptr;
    State state_ = State::starting;
    int error_ = 0;
    bool moved_ = false;
    std::function<void()> onEnd_;
};

}  // namespace quorvane
