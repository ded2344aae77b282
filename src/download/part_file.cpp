/*
 * Keeps one descriptor and the byte count size_ in step, so a partly written file can be
 * continued. open() takes the count from the file itself, append() writes at that offset and moves
 * it on, and truncate() resets it. Failures go through fail(), which stores errno for error() and
 * diskFull(). Data must be flushed with sync() before renameDurably(), which syncs just the
 * folder.
 */
#include "download/part_file.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr qint64 blockSize = 1 << 20;

}  // namespace

PartFile::~PartFile() {
    close();
}

bool PartFile::open(const QString& path) {
    close();
    // Without O_TRUNC, bytes from an earlier run stay and are counted by fstat below.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail();
    size_ = st.st_size;
    return true;
}

void PartFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// pwrite may store less than asked, so the loop goes on from what was taken. size_ grows after
// each write, so on failure it still counts the bytes already stored.
bool PartFile::append(const char* data, qint64 length) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd_, data, static_cast<size_t>(length), size_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        data += n;
        length -= n;
        size_ += n;
    }
    return true;
}

bool PartFile::truncate(qint64 length) {
    if (::ftruncate(fd_, length) != 0) return fail();
    size_ = length;
    return true;
}

bool PartFile::readBlock(qint64 offset, QByteArray& block) {
    block.resize(std::min(blockSize, size_ - offset));
    qint64 done = 0;
    while (done < block.size()) {
        const ssize_t n = ::pread(fd_, block.data() + done,
                                  static_cast<size_t>(block.size() - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // shorter than fstat said: changed under us
            return fail();
        }
        done += n;
    }
    return true;
}

bool PartFile::sync() {
    if (::fsync(fd_) != 0) return fail();
    return true;
}

QString PartFile::error() const {
    return QString::fromLocal8Bit(std::strerror(errno_));
}

bool PartFile::fail() {
    // Saved at once, because a later call may overwrite errno.
    errno_ = errno;
    return false;
}

bool renameDurably(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return true;  // renamed; the folder cannot be synced from here
    ::fsync(dir);
    ::close(dir);
    return true;
}

}  // namespace quorvane
