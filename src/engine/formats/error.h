#pragma once

#include <stdexcept>

namespace quorvane::formats {

// A malformed or unreadable file in one of the hub formats. The message names the file.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorvane::formats
