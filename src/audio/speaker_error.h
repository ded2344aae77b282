#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace quorvane {

// Why a reply could not be spoken. description() is the Russian text for the status line.
class SpeakerError : public std::runtime_error {
  public:
    enum class Kind { device, noAudio, deviceLost };

    // `code` is the libpulse error of the failed sink lookup.
    static SpeakerError device(std::int32_t code);
    static SpeakerError noAudio();
    // The output device went away while it was being spoken into.
    static SpeakerError deviceLost();

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    QString description() const { return description_; }

  private:
    SpeakerError(Kind kind, std::int32_t code, const QString& description);
    Kind kind_;
    std::int32_t code_;
    QString description_;
};

}  // namespace quorvane
