#pragma once

#include <QString>

namespace quorvane {
class PackStore;
}

namespace quorvane::SelfTest {

// The translation and alert report printed after a non-empty "RESULT [" line. Called on the
// self-test's background thread; returns when its lines are printed.
void report(const QString& text, const QString& languageCode);

// The same with the packs of `packs` instead of the user's installed ones.
void report(const QString& text, const QString& languageCode, const PackStore& packs);

}  // namespace quorvane::SelfTest
