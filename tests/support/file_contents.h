#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quorvane::test {

// Everything in the file at `path`; empty when it cannot be read, which the comparison that
// follows then reports.
inline QByteArray fileContents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace quorvane::test
