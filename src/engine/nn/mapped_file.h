#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace quorvane::nn {

// A whole file mapped read-only into memory; pages are read on first touch, so weights cost
// no resident memory until used and are shared between processes.
class MappedFile {
  public:
    // Throws std::runtime_error with the path and the system's reason on failure.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

    // Reads every page once, so the first use does not stall on disk.
    void prefetch() const;

  private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quorvane::nn
