#pragma once

// The station's transmitter as the reply pipeline uses it. Private to core.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "radio/keyer.h"
#include "radio/ptt_error.h"
#include "radio/termination_signals.h"
#include "radio/transmitter.h"

namespace quorvane {

// Holds the transmitter made from the keying settings and makes a new one whenever they change.
// A transmission takes the current transmitter by its shared handle and keeps it to its end, so
// a change of settings during a transmission never destroys the transmitter that is keyed; the
// old one is released and goes when the last holder lets it go. Each transmitter is registered
// with the process's termination signals (when there are any), so that a SIGTERM, SIGINT or
// SIGHUP releases it before the process ends.
//
// Settings that cannot be used (an unknown method, a missing port, ...) leave no transmitter and
// a problem text instead: a reply then goes nowhere (keying with a half-understood
// configuration is worse than not keying).
//
// Threads: main thread, except the time-limit report, which comes from a transmitter's worker
// and is posted to the receiver's thread.
class RadioLink {
  public:
    using KeyerFactory = std::function<std::unique_ptr<Keyer>(const PttSettings&)>;

    struct Handle {
        Handle(PttSettings settings, const KeyerFactory& makeKeyer, std::uint64_t serial);
        ~Handle() { registration = {}; }  // unregistered before the transmitter goes
        Transmitter transmitter;
        TerminationSignals::Registration registration;
        const std::uint64_t serial;
    };

    // `terminations` and `makeKeyer` may be empty (no signal handling; Keyer::make).
    RadioLink(TerminationSignals* terminations, KeyerFactory makeKeyer);
    ~RadioLink();
    RadioLink(const RadioLink&) = delete;
    RadioLink& operator=(const RadioLink&) = delete;

    // Makes a transmitter for these settings (the keys of PttSettings); answers the problem
    // text, empty when the settings are usable.
    QString configure(const QVariantMap& values);
    // The transmitter to key now; null while the settings are unusable.
    std::shared_ptr<Handle> current() const { return current_; }
    const QString& problem() const { return problem_; }

    // Where time-limit cuts are reported: `handler(serial, error)` runs on `receiver`'s thread
    // (dropped once the receiver or this link is gone).
    void setTimeLimitReceiver(QObject* receiver,
                              std::function<void(std::uint64_t, const PttError&)> handler);

  private:
    struct Relay {
        std::mutex mutex;
        QObject* receiver = nullptr;
        std::function<void(std::uint64_t, const PttError&)> handler;
    };

    TerminationSignals* const terminations_;
    const KeyerFactory makeKeyer_;
    std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
    std::shared_ptr<Handle> current_;
    QString problem_;
    std::uint64_t serial_ = 0;
};

}  // namespace quorvane
