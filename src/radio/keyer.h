#pragma once

#include "radio/ptt_settings.h"

#include <memory>
#include <optional>

namespace quorvane {

// One way of switching the transmitter on and off. Calls block (serial ports, USB, the network)
// and the keyer is not synchronised: it is used by one thread at a time, which in the program is
// the Transmitter's worker thread. Destroying a keyer closes its device but does not release
// the transmitter; the Transmitter does that first.
class Keyer {
  public:
    virtual ~Keyer() = default;

    // Keys (true) or releases (false), opening the device first when it is not open. Throws
    // PttError; after a failure the device is closed and the next call opens it again.
    virtual void setKeyed(bool on) = 0;

    // The transmit state as the radio itself reports it, where it can (a CAT radio, rigctld);
    // absent where only the line is driven. Throws PttError like setKeyed().
    virtual std::optional<bool> readBack() = 0;

    // Whether a key command may have reached the radio since the last release it confirmed:
    // false after a failure that happened before anything was sent (a missing port, a refused
    // connection), true after one that left the state unknown.
    bool mightBeKeyed() const { return mightBeKeyed_; }

    // The keyer for `settings.method`; nothing is opened yet.
    static std::unique_ptr<Keyer> make(const PttSettings& settings);

  protected:
    bool mightBeKeyed_ = false;
};

}  // namespace quorvane
