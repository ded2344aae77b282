#pragma once

#include <QString>

#include <ostream>

// Readable failure messages: gtest finds this by argument-dependent lookup for QString and,
// through it, for QStringList.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
