#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

struct zip;

namespace quorvane {

// A read-only view of an .argosmodel (ZIP) archive that refuses anything unsafe before a byte
// is unpacked: absolute paths, "." or ".." components, links and other special files, entries
// outside the one top-level folder, encrypted entries, and more entries or unpacked bytes than
// the bounds allow. Sizes and CRCs from the archive are checked against the data while it is
// read, never trusted for allocations. Throws PackError.
class PackArchive {
  public:
    PackArchive(const QString& path, qint64 maxUnpackedBytes, qint64 maxEntries);
    ~PackArchive();
    PackArchive(const PackArchive&) = delete;
    PackArchive& operator=(const PackArchive&) = delete;

    // The content of one file, given by its path below the top-level folder; empty when the
    // archive has no such file. Files larger than maxBytes are refused.
    QByteArray read(const QString& relativePath, qint64 maxBytes) const;

    // Writes every entry below `folder` (which must exist and be empty), without the top-level
    // folder, as plain files and folders.
    void extractTo(const QString& folder) const;

  private:
    struct Entry {
        std::int64_t index;
        QString path;  // below the top-level folder, '/'-separated; empty for the folder itself
        bool directory;
        std::uint64_t size;
        std::uint32_t crc;
    };
    struct Closer {
        void operator()(zip* archive) const;
    };

    void copyEntry(const Entry& entry, const QString& target) const;

    std::unique_ptr<zip, Closer> archive_;
    QList<Entry> entries_;
};

}  // namespace quorvane
