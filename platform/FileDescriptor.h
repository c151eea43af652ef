#pragma once

#include <unistd.h>

#include <utility>

namespace quillary::platform {

/// Owns one open file descriptor and closes it when it goes (-1: none).
class FileDescriptor {
  public:
    FileDescriptor() = default;
    /// Takes `fd` over (a negative one holds none). Never fails.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    /// The descriptor; -1 when none is held.
    int get() const { return fd_; }
    /// Whether a descriptor is held.
    explicit operator bool() const { return fd_ >= 0; }
    /// Gives the descriptor up without closing it; the caller closes it.
    int release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor held (a failing close is not reported) and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace quillary::platform
