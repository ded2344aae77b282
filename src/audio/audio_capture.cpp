/*
 * Captures audio from a PulseAudio source. start() looks the source up, opens a record stream in
 * its own rate and channel count, and waits until the stream is ready before storing the Run. From
 * then on libpulse calls back into that Run, which converts each fragment and passes it to
 * onSamples. Since libpulse holds a raw pointer to the Run, the callbacks must be detached under
 * the connection's lock before the Run is destroyed.
 */
#include "audio/audio_capture.h"

#include "audio/audio_error.h"
#include "audio/capture_converter.h"
#include "audio/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <QByteArray>

namespace quorvane {

namespace {

// Short fragments keep the delay from the radio to the level meter and the segmenter small.
constexpr pa_usec_t fragmentUsec = 20 * PA_USEC_PER_MSEC;

// Answer slot for one source lookup. It lives on the stack of start(), so the operation must be
// over before start() leaves.
struct SourceQuery {
    PulseConnection* connection = nullptr;
    bool found = false;
    QByteArray name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Called with eol == 0 for a source found, then once with a nonzero eol for the end or a failure;
// that last call wakes the waiter. The info is valid only during the call, so its fields are
// copied.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<SourceQuery*>(data);
    if (eol == 0 && info) {
        q->found = true;
        q->name = info->name;
        q->spec = info->sample_spec;
        q->map = info->channel_map;
    }
    if (eol != 0) q->connection->signal();
}

// Refused access and a vanished device get their own kinds, since the user can act on those; the
// rest stay general server errors.
AudioError streamError(int code) {
    if (code == PA_ERR_ACCESS) return AudioError::noAccess();
    if (code == PA_ERR_NOENTITY) return AudioError::deviceSelection(code);
    return AudioError::server(code);
}

}  // namespace

// State of one capture. Its address is the callbacks' user data, so it has to stay in place while
// they are attached.
struct AudioCapture::Run {
    Run(PulseConnection& c, double rate, int channels,
        std::function<void(std::vector<float>)> samples, std::function<void()> ended)
        : connection(&c),
          converter(rate, channels),
          onSamples(std::move(samples)),
          onEnded(std::move(ended)) {}

    // Wakes the starter; after the stream was up, a failed or terminated stream is the end of
    // the capture (the device was removed, the server went away or killed the stream).
    void stateChanged(pa_stream* s) {
        connection->signal();
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            ready = true;
        } else if (ready && !ended && !PA_STREAM_IS_GOOD(state)) {
            // Set before the call, so a later state change cannot report the end twice. A failure
            // before READY is not reported here: start() throws for it.
            ended = true;
            if (onEnded) onEnded();
        }
    }

    void read(pa_stream* s) {
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means the buffer is empty, and then there is no fragment to drop.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            // data == nullptr is a hole in the stream: nothing to convert.
            if (data && onSamples) {
                // The stream is opened as native float, so the size divides evenly: 7680 bytes are
                // 1920 interleaved samples, or 960 stereo frames.
                const std::span<const float> frames(static_cast<const float*>(data),
                                                    bytes / sizeof(float));
                converter.convert(frames, [this](std::span<const float> chunk) {
                    onSamples(std::vector<float>(chunk.begin(), chunk.end()));
                });
            }
            // Holes are dropped too; otherwise the next peek would return the same fragment and
            // the loop would not advance.
            pa_stream_drop(s);
        }
    }

    PulseConnection* connection;
    CaptureConverter converter;
    std::function<void(std::vector<float>)> onSamples;
    std::function<void()> onEnded;
    pa_stream* stream = nullptr;
    bool ready = false;  // these two only on the loop's thread, or under its lock
    bool ended = false;
};

AudioCapture::AudioCapture() = default;

AudioCapture::~AudioCapture() {
    stop();
}

bool AudioCapture::isRunning() const {
    return run_ != nullptr;
}

void AudioCapture::start(std::optional<quint32> deviceID) {
    stop();
    PulseConnection& connection = PulseConnection::shared();
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context(lock);

    SourceQuery source;
    source.connection = &connection;
    pa_operation* op =
        deviceID ? pa_context_get_source_info_by_index(context, *deviceID, onSourceInfo, &source)
                 : pa_context_get_source_info_by_name(context, "@DEFAULT_SOURCE@", onSourceInfo,
                                                      &source);
    connection.finish(lock, op);
    if (!source.found) {
        // Without an error code from the context the lookup simply found nothing, so the exception
        // never carries code 0.
        const int code = pa_context_errno(context);
        throw AudioError::deviceSelection(code ? code : PA_ERR_NOENTITY);
    }
    if (source.spec.rate == 0 || source.spec.channels == 0) throw AudioError::badFormat();

    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source.spec.rate, source.spec.channels};
    pa_channel_map map = source.map;
    // A map that does not fit the channel count would make the stream's creation fail, so a
    // default layout replaces it.
    if (!pa_channel_map_compatible(&map, &spec)) {
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    auto run = std::make_unique<Run>(connection, spec.rate, spec.channels, onSamples, onEnded);
    run->stream = pa_stream_new(context, "Quorvane capture", &spec, &map);
    if (!run->stream) throw AudioError::server(pa_context_errno(context));

    pa_stream_set_state_callback(
        run->stream, [](pa_stream* s, void* r) { static_cast<Run*>(r)->stateChanged(s); },
        run.get());
    pa_stream_set_read_callback(
        run->stream, [](pa_stream* s, std::size_t, void* r) { static_cast<Run*>(r)->read(s); },
        run.get());
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server; only the fragment size is chosen here.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // At 48000 Hz stereo, 20 ms is 960 frames of 8 bytes, so 7680 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentUsec, &spec));
    // A chosen device that goes away ends the stream instead of moving it elsewhere: the
    // radio input must never silently become another microphone.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | (deviceID ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS));
    // For failures after the stream exists. The callbacks go first, so the disconnect cannot call
    // into a Run that is about to be destroyed.
    auto release = [&] {
        pa_stream_set_state_callback(run->stream, nullptr, nullptr);
        pa_stream_set_read_callback(run->stream, nullptr, nullptr);
        pa_stream_disconnect(run->stream);
        pa_stream_unref(run->stream);
    };
    if (pa_stream_connect_record(run->stream, source.name.constData(), &attr, flags) < 0) {
        // Read before release(), whose own libpulse calls could replace the error.
        const int code = pa_context_errno(context);
        release();
        throw streamError(code);
    }
    auto state = [&] { return pa_stream_get_state(run->stream); };
    // Also ends on a failed or terminated stream, so a refusal is reported without sitting out the
    // 5 seconds.
    connection.waitFor(
        lock, [&] { return state() == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state()); },
        std::chrono::seconds(5));
    if (state() != PA_STREAM_READY) {
        // A stream still being created has hit the time limit, for which the context holds no
        // error of its own.
        const int code = state() == PA_STREAM_CREATING ? PA_ERR_TIMEOUT : pa_context_errno(context);
        release();
        throw streamError(code);
    }
    // Stored only on success, so a throw leaves isRunning() false. Moving the pointer does not
    // move the Run, and the callbacks' pointer stays valid.
    run_ = std::move(run);
}

void AudioCapture::stop() {
    if (!run_) return;
    {
        PulseConnection::Lock lock(PulseConnection::shared());
        // Callbacks run with this lock held, so none is in progress now and none can follow.
        // Detaching before the disconnect also keeps a deliberate stop from being reported through
        // onEnded.
        pa_stream_set_state_callback(run_->stream, nullptr, nullptr);
        pa_stream_set_read_callback(run_->stream, nullptr, nullptr);
        pa_stream_disconnect(run_->stream);
        pa_stream_unref(run_->stream);
    }
    run_.reset();
}

}  // namespace quorvane
