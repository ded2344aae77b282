/*
 * Plays one block of samples through a libpulse stream and reduces its course to one final state.
 * The constructor registers the callbacks and connects; the server's write requests then pull
 * samples through onWritable until the block is used up, which starts a drain. The drain's answer,
 * a failed stream and stop() all go through end(), where the first outcome wins. Outcomes settled
 * inside the constructor set the state directly instead.
 */
#include "audio/playback_stream.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>

namespace quorvane {

namespace {

// Enough buffer that a busy machine (recognition on every core) does not starve the stream;
// the drain still completes at the real end of the sound, and a stop flushes what is queued.
constexpr pa_usec_t targetUsec = 200 * PA_USEC_PER_MSEC;

}  // namespace

PlaybackStream::PlaybackStream(pa_context* context, std::vector<float> samples, int rate,
                               const QByteArray& sinkName, std::function<void()> onEnd,
                               bool endWhenMoved)
    : samples_(std::move(samples)), onEnd_(std::move(onEnd)) {
    // An outcome settled here does not reach onEnd_, so the creator has to look at ended() after
    // construction. An empty block counts as played out with error 0, even at a bad rate.
    if (samples_.empty() || rate <= 0) {
        state_ = samples_.empty() ? State::drained : State::failed;
        error_ = samples_.empty() ? 0 : PA_ERR_INVALID;
        return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate), 1};
    stream_ = pa_stream_new(context, "Quorvane playback", &spec, nullptr);
    if (!stream_) {
        error_ = pa_context_errno(context);
        state_ = State::failed;
        return;
    }
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<PlaybackStream*>(self)->onState(); },
        this);
    pa_stream_set_write_callback(
        stream_,
        [](pa_stream*, std::size_t bytes, void* self) {
            static_cast<PlaybackStream*>(self)->onWritable(bytes);
        },
        this);
    if (endWhenMoved) {
        pa_stream_set_moved_callback(
            stream_,
            [](pa_stream*, void* self) {
                auto* p = static_cast<PlaybackStream*>(self);
                if (p->ended()) return;
                p->moved_ = true;
                p->error_ = PA_ERR_NOENTITY;
                p->stop();
            },
            this);
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // At 48000 Hz this is 0.2 * 48000 = 9600 samples, or 38400 bytes; the values set to -1 are
    // left for the server to choose.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(targetUsec, &spec));
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, sinkName.isEmpty() ? nullptr : sinkName.constData(),
                                   &attr, flags, nullptr, nullptr) < 0) {
        error_ = pa_context_errno(context);
        release();
        state_ = State::failed;
    }
}

PlaybackStream::~PlaybackStream() {
    if (stream_) {
        if (!ended()) {
            if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr))
                pa_operation_unref(op);
        }
        release();
    }
}

// The callbacks are detached before the disconnect because the stream's terminated state would
// otherwise come back through onState as a failure, possibly after this object is gone. With both
// pointers cleared, a second call does nothing.
void PlaybackStream::release() {
    if (drain_) {
        if (pa_operation_get_state(drain_) == PA_OPERATION_RUNNING) pa_operation_cancel(drain_);
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

// The state is set before onEnd_ runs, so the callback sees the final one. The stream itself is
// kept until release().
void PlaybackStream::end(State state) {
    if (ended()) return;
    state_ = state;
    if (onEnd_) onEnd_();
}

void PlaybackStream::stop() {
    if (!stream_ || ended()) return;
    pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    op = pa_stream_flush(stream_, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    // Released before end(), so the drain is cancelled and the stream gone by the time onEnd_
    // runs.
    release();
    end(State::stopped);
}

void PlaybackStream::onState() {
    switch (pa_stream_get_state(stream_)) {
        case PA_STREAM_READY:
            if (state_ == State::starting) state_ = State::playing;
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            error_ = pa_context_errno(pa_stream_get_context(stream_));
            end(State::failed);
            break;
        default:
            break;
    }
}

// Requests come in bytes and are cut to whole samples and to what remains: with 10000 samples, a
// first request of 38400 bytes takes 9600 and the next at most 400. Once all are written, the
// first check ignores later requests, so the drain is started only once.
void PlaybackStream::onWritable(std::size_t bytes) {
    if (written_ >= samples_.size() || ended()) return;
    const std::size_t n = std::min(bytes / sizeof(float), samples_.size() - written_);
    if (n == 0) return;
    if (pa_stream_write(stream_, samples_.data() + written_, n * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
        error_ = pa_context_errno(pa_stream_get_context(stream_));
        end(State::failed);
        return;
    }
    written_ += n;
    if (written_ < samples_.size()) return;
    // A sound shorter than the prebuffer would otherwise never start playing.
    if (pa_operation* trigger = pa_stream_trigger(stream_, nullptr, nullptr)) {
        pa_operation_unref(trigger);
    }
    drain_ = pa_stream_drain(
        stream_,
        [](pa_stream*, int success, void* self) {
            auto* p = static_cast<PlaybackStream*>(self);
            p->end(success ? State::drained : State::failed);
        },
        this);
    if (!drain_) end(State::failed);
}

}  // namespace quorvane
