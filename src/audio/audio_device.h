#pragma once

#include <QString>
#include <QtGlobal>

namespace quorvane {

// One device of the sound server. A source counts as an input, a sink as an output; `id` is
// the server's index (valid while connected; sources and sinks are numbered separately),
// `uid` its persistent name, `name` its description.
struct AudioDevice {
    quint32 id = 0;
    QString uid;
    QString name;
    int inputChannels = 0;
    int outputChannels = 0;
    bool operator==(const AudioDevice&) const = default;
};

}  // namespace quorvane
