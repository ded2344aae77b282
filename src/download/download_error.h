#pragma once

#include <QString>

#include "base/user_error.h"

namespace quorvane {

// Why a download failed. The description keeps the technical detail inside its sentence (the
// address, the HTTP status, the system's or the network layer's own words).
class DownloadError : public UserError {
  public:
    enum class Reason {
        unsafeAddress,     // not https: and not a loopback address, or a redirect to such a place
        httpStatus,        // the server answered with an error status (404, 403, 500, ...)
        connection,        // the connection could not be made, was lost, or stalled
        sizeMismatch,      // the file's size differs from the announced or expected one
        checksumMismatch,  // the file's SHA-256 differs from the announced or expected one
        noSpace,           // the disk is full
        storage,           // the file cannot be written, synced or renamed
        cancelled,         // cancel() was called
    };

    DownloadError(Reason reason, const QString& description, int httpStatus = 0)
        : UserError(description), reason_(reason), httpStatus_(httpStatus) {}

    Reason reason() const { return reason_; }
    // The server's status code for Reason::httpStatus, else 0.
    int httpStatus() const { return httpStatus_; }

  private:
    Reason reason_;
    int httpStatus_;
};

}  // namespace quorvane
