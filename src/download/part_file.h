#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>

namespace quorvane {

// The file a download writes into before it is complete, used through POSIX calls so that a
// full disk (ENOSPC) is told apart from other write failures and the data can be synced before
// the rename. Every call returns false on failure and leaves errno set; error() describes the
// last failure.
class PartFile {
  public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Opens (creating it when missing) and positions at the end.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Bytes in the file.
    qint64 size() const { return size_; }
    bool append(const char* data, qint64 length);
    // Drops everything from `length` on.
    bool truncate(qint64 length);
    // Reads the whole file in blocks, handing each to `consume`.
    template <typename Consume>
    bool readAll(Consume&& consume);
    bool sync();

    int lastErrno() const { return errno_; }
    bool diskFull() const { return errno_ == ENOSPC || errno_ == EDQUOT; }
    // The system's description of the last failure.
    QString error() const;

  private:
    bool fail();
    bool readBlock(qint64 offset, QByteArray& block);

    int fd_ = -1;
    qint64 size_ = 0;
    int errno_ = 0;
};

template <typename Consume>
bool PartFile::readAll(Consume&& consume) {
    QByteArray block;
    for (qint64 offset = 0; offset < size_; offset += block.size()) {
        if (!readBlock(offset, block)) return false;
        consume(block);
    }
    return true;
}

// Renames `from` to `to` (replacing it) and syncs the folder, so the new name survives a crash.
// On failure errno is set.
bool renameDurably(const QString& from, const QString& to);

}  // namespace quorvane
