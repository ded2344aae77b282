// These tests must not reach whatever sound server the machine runs: capture and speech then
// fail as they do with no server at all. (The tests in pulse/ use the private test server.)

#include <cstdlib>

namespace {

[[maybe_unused]] const bool noSoundServer = [] {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/quorvane-test-no-server", 1);
    return true;
}();

}  // namespace
