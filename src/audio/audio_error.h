#pragma once

#include <QString>

#include <cstdint>

#include "base/user_error.h"

namespace quorvane {

// Why a capture (or any other use of the sound server) could not start. detail() is the server
// library's own text or error code.
class AudioError : public UserError {
  public:
    enum class Kind {
        deviceSelection,  // the chosen device does not exist (any more) or was refused
        badFormat,        // the device reports a zero sample rate or no channels
        noAccess,         // the sound server refused for lack of rights
        noServer,         // no sound server to talk to
        server,           // any other failure the sound server reports
    };

    static AudioError deviceSelection(std::int32_t code);
    static AudioError badFormat();
    static AudioError noAccess();
    static AudioError noServer();
    // `code` is a libpulse error code; its text is the server library's own.
    static AudioError server(std::int32_t code);

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }

  private:
    AudioError(Kind kind, std::int32_t code, const QString& description, const QString& detail);
    Kind kind_;
    std::int32_t code_;
};

}  // namespace quorvane
