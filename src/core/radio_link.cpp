/*
 * Builds a transmitter from the keying settings, keeps it as the current one and passes its
 * time-limit reports to a receiver on another thread. The reports go through a shared relay
 * guarded by a mutex, so a transmitter that outlives this link finds no receiver instead of a
 * dangling pointer.
 */
#include "core/radio_link.h"

#include <QMetaObject>
#include <QPointer>

namespace quorvane {

RadioLink::Handle::Handle(PttSettings settings, const KeyerFactory& makeKeyer, std::uint64_t serial)
    : transmitter(settings, makeKeyer ? makeKeyer(settings) : nullptr), serial(serial) {}

RadioLink::RadioLink(TerminationSignals* terminations, KeyerFactory makeKeyer)
    : terminations_(terminations), makeKeyer_(std::move(makeKeyer)) {}

RadioLink::~RadioLink() {
    // A transmitter still held by a transmission may report later: nobody hears it now.
    std::lock_guard lock(relay_->mutex);
    relay_->receiver = nullptr;
}

void RadioLink::setTimeLimitReceiver(QObject* receiver,
                                     std::function<void(std::uint64_t, const PttError&)> handler) {
    std::lock_guard lock(relay_->mutex);
    relay_->receiver = receiver;
    relay_->handler = std::move(handler);
}

QString RadioLink::configure(const QVariantMap& values) {
    std::shared_ptr<Handle> made;
    QString problem;
    try {
        made = std::make_shared<Handle>(PttSettings::fromMap(values), makeKeyer_, ++serial_);
    } catch (const PttError& e) {
        problem = e.description();
    }
    if (made) {
        if (terminations_) made->registration = terminations_->add(made->transmitter);
        // Held weakly: the relay outlives the receiver's interest, never the other way round.
        made->transmitter.setTimeLimitHandler(
            [relay = std::weak_ptr<Relay>(relay_), serial = made->serial](const PttError& e) {
                const std::shared_ptr<Relay> r = relay.lock();
                if (!r) return;
                std::lock_guard lock(r->mutex);
                if (!r->receiver || !r->handler) return;
                // Posted with the mutex held, so the receiver cannot be replaced between the check
                // and the post. The handler is copied into the event and runs later, without the
                // lock.
                QMetaObject::invokeMethod(
                    r->receiver, [handler = r->handler, serial, e] { handler(serial, e); },
                    Qt::QueuedConnection);
            });
    }
    // After a failure `made` is null, so unusable settings also withdraw the previous transmitter
    // from new transmissions.
    current_ = std::move(made);
    problem_ = problem;
    return problem;
}

}  // namespace quorvane
