#include "cli/self_test_report.h"

namespace quorvane::SelfTest {

// The translation report arrives with the translation engine; until then the recognition
// run ends with its RESULT line.
void report(const QString&, const QString&) {}

}  // namespace quorvane::SelfTest
