#pragma once

#include <QString>

#include "base/user_error.h"

namespace quorvane {

// Why the transmitter could not be keyed or released, or why a transmission was cut.
// detail() is what the failing part said (a setting's value, a system or Hamlib message),
// already inside description().
class PttError : public UserError {
  public:
    enum class Kind {
        setting,       // a keying setting is missing or has an unusable value
        unknownModel,  // Hamlib knows no radio with the configured model number
        portMissing,   // the configured device path does not exist
        portFailed,    // the device exists but could not be opened or driven
        connection,    // no rigctld answers at the configured address, or it went away
        refused,       // the radio (or rigctld) answered the keying command with an error
        unkeyFailed,   // the transmitter could not be released (it may still be on the air)
        interrupted,   // the transmission was stopped before the lead-in ended
        timeLimit,     // the transmission ran into the time limit and was cut
    };

    // Names the setting as the radio sheet does (never by its key in the store).
    static PttError setting(const QString& key, const QString& value, const QString& why);
    static QString fieldName(const QString& key);
    static PttError unknownModel(int model);
    static PttError portMissing(const QString& path);
    static PttError portFailed(const QString& path, const QString& reason);
    static PttError connection(const QString& address, const QString& reason);
    static PttError refused(const QString& reason);
    static PttError unkeyFailed(const QString& reason);
    static PttError interrupted();
    static PttError timeLimit(double seconds);

    Kind kind() const { return kind_; }

  private:
    PttError(Kind kind, const QString& detail, const QString& description);
    Kind kind_;
};

}  // namespace quorvane
