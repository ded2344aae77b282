#pragma once

namespace quorvane {

// Whether a language pair can be translated here: every pack it needs is installed; the missing
// ones can be downloaded; or no known pack serves it.
enum class PackStatus { installed, supported, unsupported };

}  // namespace quorvane
