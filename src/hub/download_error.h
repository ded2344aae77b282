#pragma once

#include <QString>

#include <stdexcept>

namespace quorvane {

// Why a download failed. The message is a Russian sentence for the status line that keeps the
// technical detail (the address, the HTTP status, the system's or the network layer's own
// words); what() holds the same text in UTF-8.
class DownloadError : public std::runtime_error {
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

    DownloadError(Reason reason, const QString& message, int httpStatus = 0)
        : std::runtime_error(message.toStdString()),
          reason_(reason),
          message_(message),
          httpStatus_(httpStatus) {}

    Reason reason() const { return reason_; }
    const QString& message() const { return message_; }
    // The server's status code for Reason::httpStatus, else 0.
    int httpStatus() const { return httpStatus_; }

  private:
    Reason reason_;
    QString message_;
    int httpStatus_;
};

}  // namespace quorvane
