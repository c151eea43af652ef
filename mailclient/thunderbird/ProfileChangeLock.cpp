#include "mailclient/thunderbird/ProfileChangeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Files.h"

namespace quillary::thunderbird {

platform::Result<ProfileChangeLock> ProfileChangeLock::acquire(const std::filesystem::path& file,
                                                               std::chrono::milliseconds limit,
                                                               std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto made = platform::createPrivateDirectories(file.parent_path()); !made)
            return std::unexpected(made.error());
        auto opened = platform::openLockFile(file, O_RDWR | O_CREAT, 0644);
        // The holder removed the folder between the two steps: make it again.
        if (!opened && opened.error().code == ENOENT && std::chrono::steady_clock::now() < deadline)
            continue;
        if (!opened) return std::unexpected(opened.error());
        ProfileChangeLock lock(*opened, file);
        while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return std::unexpected(
                    platform::Error::fromErrno(errno, file.string(), "cannot lock"));
            if (std::chrono::steady_clock::now() >= deadline)
                return std::unexpected(platform::Error{
                    EWOULDBLOCK, file.string(),
                    "another script object is still changing " + std::string(what)});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The holder before may have removed the file (and its folder) while this one waited.
        struct stat held {};
        struct stat named {};
        if (::fstat(lock.fd_, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return lock;
    }
}

// Call it while the lock is held: after release, the unlink could take away a file that another
// holder has just locked.
platform::Result<void> ProfileChangeLock::removeFile() const {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(platform::Error::fromErrno(errno, file_.string(), "cannot remove"));
    return {};
}

// The -1 left behind keeps the moved-from object from closing the descriptor.
ProfileChangeLock::ProfileChangeLock(ProfileChangeLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)) {}

ProfileChangeLock::~ProfileChangeLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

}  // namespace quillary::thunderbird
