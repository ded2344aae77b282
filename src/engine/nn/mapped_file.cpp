/*
 * Maps a regular file read-only for the lifetime of the object. The descriptor is needed only
 * during construction, since a mapping stays valid after its file is closed.
 */
#include "engine/nn/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorvane::nn {

namespace {

std::runtime_error systemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw systemError("cannot open", path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The error is built before close, which may itself change errno and lose the real reason.
        const auto err = systemError("cannot read", path);
        ::close(fd);
        throw err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("not a regular file: " + path);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap rejects a length of zero, so an empty file keeps data_ null, and the destructor and
    // prefetch test for that.
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            const auto err = systemError("cannot map", path);
            ::close(fd);
            throw err;
        }
        data_ = static_cast<const std::byte*>(p);
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
}

void MappedFile::prefetch() const {
    if (!data_) return;
    ::madvise(const_cast<std::byte*>(data_), size_, MADV_WILLNEED);
    const long page = ::sysconf(_SC_PAGESIZE);
    volatile unsigned char sink = 0;
    for (std::size_t off = 0; off < size_; off += static_cast<std::size_t>(page)) {
        // The volatile sink keeps the compiler from dropping these reads, whose only purpose is to
        // fault each page in.
        sink = sink + static_cast<unsigned char>(data_[off]);
    }
}

}  // namespace quorvane::nn
