#pragma once

#include <QString>

namespace quorvane::SelfTest {

// The translation and alert report printed after a non-empty "RESULT [" line. Called on the
// self-test's background thread; returns when its lines are printed.
void report(const QString& text, const QString& languageCode);

}  // namespace quorvane::SelfTest
