#pragma once

#include <QString>

#include "base/user_error.h"

namespace quorvane {

// Why a pack could not be installed. The description keeps the technical detail (a path, the
// system's own words) inside its sentence.
class PackError : public UserError {
  public:
    enum class Reason {
        unreadable,        // not a readable ZIP archive (truncated, not a ZIP, missing file)
        unsafeEntry,       // absolute path, "..", link or special file inside
        tooLarge,          // too many entries or too many unpacked bytes
        corrupt,           // an entry's data does not match its size or CRC
        checksumMismatch,  // the file's size or SHA-256 differs from the catalogue's
        notAPack,          // no metadata.json, tokenizer or model where a pack keeps them
        wrongPair,         // a pack for another pair than the one asked for
        modelDoesNotLoad,  // the translation engine refuses the model
        storage,           // the store's folders cannot be written
    };

    PackError(Reason reason, const QString& description)
        : UserError(description), reason_(reason) {}

    Reason reason() const { return reason_; }

    // What a failed file-system call means, in Russian, with the system's own text after it:
    // "Недостаточно места на диске (No space left on device)". `error` is an errno value.
    static QString systemReason(int error);

  private:
    Reason reason_;
};

}  // namespace quorvane
