#pragma once

#include <chrono>

class QSettings;

namespace quorvane::PttCheck {

// Keys the transmitter configured in `settings` for `hold` (no lead-in, no tail), for wiring a
// radio from a terminal: prints "PTT on" once keyed and "PTT off" once released, or an
// "ERROR: " line with the reason. A termination signal during the check releases first.
// Returns the exit status: 0 done (also for "vox", which has nothing to key), 1 after an error.
int run(const QSettings& settings, std::chrono::milliseconds hold = std::chrono::milliseconds(500));

}  // namespace quorvane::PttCheck
