#pragma once

#include <mutex>

namespace quorvane {

// A boolean shared between the main thread (writer) and an audio delivery thread (reader).
// The lock keeps each read and write whole; it is held only for the access itself.
class AtomicFlag {
  public:
    bool get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(bool value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }

  private:
    mutable std::mutex mutex_;
    bool value_ = false;
};

}  // namespace quorvane
