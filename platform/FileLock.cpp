/*
 * Takes an exclusive flock() by polling without blocking, so the time limit and the caller's
 * interruption can be looked at between attempts. Once locked, acquire compares the descriptor
 * with what the path names now and starts over with a fresh open when they differ. One deadline
 * spans the rounds, and the returned object keeps the lock through its descriptor.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/Files.h"

namespace quillary::platform {

Result<FileLock> FileLock::acquire(const std::filesystem::path& file,
                                   std::chrono::milliseconds limit, unsigned mode,
                                   const std::function<bool()>& interrupted) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto opened = openLockFile(file, O_RDWR | O_CREAT, mode);
        if (!opened) return std::unexpected(opened.error());
        FileDescriptor fd(*opened);
        // Doubles after each nap: 250, 500, 1000, 2000, 4000, then 5000, the cap.
        std::chrono::microseconds nap{250};
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return std::unexpected(Error::fromErrno(errno, file.string(), "cannot lock"));
            if (interrupted && interrupted())
                return std::unexpected(
                    Error{EINTR, file.string(), "the wait for the lock was given up"});
            // Looked at only after a failed attempt, so a zero limit still tries once.
            if (std::chrono::steady_clock::now() >= deadline)
                return std::unexpected(
                    Error{EWOULDBLOCK, file.string(), "is locked by another process"});
            std::this_thread::sleep_for(nap);
            nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(5));
        }
        // The holder before may have removed the file while this one waited.
        struct stat held {};
        struct stat named {};
        // A lock on an unlinked file keeps out nobody who opens the path now; on a mismatch `fd`
        // closes, which drops it.
        if (::fstat(fd.get(), &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return FileLock(std::move(fd), file);
    }
}

Result<void> FileLock::removeFile() const {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(Error::fromErrno(errno, file_.string(), "cannot remove"));
    return {};
}

}  // namespace quillary::platform
