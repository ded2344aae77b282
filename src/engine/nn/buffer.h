#pragma once

#include <cstddef>
#include <memory>

namespace quorvane::nn {

// A fixed-size heap array left uninitialised, so that its pages cost no memory until they are
// written: a buffer sized for the longest input holds only what the inputs so far touched.
template <class T>
class Buffer {
  public:
    Buffer() = default;
    explicit Buffer(std::size_t n) : data_(std::make_unique_for_overwrite<T[]>(n)), size_(n) {}

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

}  // namespace quorvane::nn
