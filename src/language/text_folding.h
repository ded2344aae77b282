#pragma once

#include <QString>

namespace quorvane::TextFolding {

// Unicode default lower-casing, the same in every locale. Unlike QString::toLower alone it
// applies the context rule for Greek capital sigma (Σ → ς at the end of a word), so an
// upper-case Greek word lowers to the spelling people write.
QString lowerCase(const QString& text);

// Decomposes the text and drops its non-spacing marks (é → e, ü → u, й → и). Letters that are
// not decomposable, such as the Turkish dotless ı, stay as they are.
QString foldDiacritics(const QString& text);

}  // namespace quorvane::TextFolding
