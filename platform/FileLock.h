#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/Error.h"
#include "platform/FileDescriptor.h"

namespace quillary::platform {

/// An exclusive flock() on a lock file, held for the life of the object and released by the
/// system if the process dies. The holder may remove the file; a waiter then finds that the file
/// it locked is gone and locks the one that is there.
class FileLock {
  public:
    /// Takes the lock on `file` (created with `mode` when missing; its folder must exist),
    /// waiting up to `limit` for another holder, in naps that start short so a waiter follows
    /// soon after the holder lets go. Fails with the file as `where`: EWOULDBLOCK when the wait
    /// runs out, ENOENT when the folder is not there, else the reason it cannot be opened
    /// (openLockFile) or locked, EINTR as soon as `interrupted` (when given) answers true.
    static Result<FileLock> acquire(const std::filesystem::path& file,
                                    std::chrono::milliseconds limit, unsigned mode = 0600,
                                    const std::function<bool()>& interrupted = {});

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    /// Whether this object holds the lock (it does until moved from).
    bool held() const { return static_cast<bool>(fd_); }

    /// Removes the lock file, keeping the lock until this object goes. Fails when the file
    /// cannot be removed (a missing one is no failure).
    Result<void> removeFile() const;

  private:
    FileLock(FileDescriptor fd, std::filesystem::path file)
        : fd_(std::move(fd)), file_(std::move(file)) {}
    FileDescriptor fd_;
    std::filesystem::path file_;
};

}  // namespace quillary::platform
