/*
 * Lists the server's sources and sinks. all() starts both queries under the connection's lock,
 * callbacks on the loop's thread fill a shared Snapshot, and finish() waits for each. Change
 * notification is left to AudioDeviceWatch.
 */
#include "audio/audio_devices.h"

#include "audio/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/introspect.h>

namespace quorvane::AudioDevices {

namespace {

// The server's stand-ins when it has no real device; choosing them records or plays nothing.
bool isPlaceholder(const char* name) {
    const QByteArray n(name ? name : "");
    return n == "auto_null" || n == "auto_null.monitor";
}

// Shared by both queries and kept on the stack of all(), so neither may outlive that call.
struct Snapshot {
    PulseConnection* connection = nullptr;
    QList<AudioDevice> sources;
    QList<AudioDevice> sinks;
};

// Serves sources and sinks alike, as the fields read here have the same names in both structures.
// Only the channel count on the device's own side is set; the other stays 0.
template <class Info>
AudioDevice deviceOf(const Info* info, bool input) {
    AudioDevice d;
    d.id = info->index;
    d.uid = QString::fromUtf8(info->name ? info->name : "");
    d.name = QString::fromUtf8(info->description ? info->description : info->name);
    (input ? d.inputChannels : d.outputChannels) = info->sample_spec.channels;
    return d;
}

}  // namespace

QList<AudioDevice> all() {
    PulseConnection& connection = PulseConnection::shared();
    // Waiting here would block the very thread that has to deliver the replies.
    if (connection.inLoopThread()) return {};
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.tryContext(lock);
    if (!context) return {};
    Snapshot snapshot{&connection, {}, {}};
    pa_operation* sources = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* s = static_cast<Snapshot*>(data);
            if (eol == 0 && info && !isPlaceholder(info->name)) {
                s->sources.append(deviceOf(info, true));
            }
            if (eol != 0) s->connection->signal();
        },
        &snapshot);
    pa_operation* sinks = pa_context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* s = static_cast<Snapshot*>(data);
            if (eol == 0 && info && !isPlaceholder(info->name)) {
                s->sinks.append(deviceOf(info, false));
            }
            if (eol != 0) s->connection->signal();
        },
        &snapshot);
    // Both waits come before either result is tested: returning after a failed first one would
    // leave the second query writing to a dead snapshot.
    const bool gotSources = connection.finish(lock, sources);
    const bool gotSinks = connection.finish(lock, sinks);
    // Half a list would look as if devices had vanished, so a failure gives none.
    if (!gotSources || !gotSinks) return {};
    return snapshot.sources + snapshot.sinks;
}

std::unique_ptr<AudioDeviceWatch> onChange(std::function<void()> handler) {
    return std::make_unique<AudioDeviceWatch>(std::move(handler));
}

}  // namespace quorvane::AudioDevices
