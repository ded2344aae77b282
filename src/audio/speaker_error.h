#pragma once

#include <QString>

#include <cstdint>

#include "base/user_error.h"

namespace quorvane {

// Why a reply could not be spoken.
class SpeakerError : public UserError {
  public:
    enum class Kind { device, noAudio, deviceLost };

    // `code` is the libpulse error of the failed sink lookup.
    static SpeakerError device(std::int32_t code);
    static SpeakerError noAudio();
    // The output device went away while it was being spoken into.
    static SpeakerError deviceLost();

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }

  private:
    SpeakerError(Kind kind, std::int32_t code, const QString& description);
    Kind kind_;
    std::int32_t code_;
};

}  // namespace quorvane
