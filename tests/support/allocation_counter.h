#pragma once

// Counts the allocations of a test program, for tests that prove a hot path allocates nothing.
// Linking quorvane_test_allocations replaces the program's operator new and delete with
// counting ones: link it to those programs only, not to a whole folder of tests.
namespace quorvane::testing {

// Calls of operator new so far, on every thread.
long allocationCount();

}  // namespace quorvane::testing
