#include "mailclient/thunderbird/ProfileChangeLock.h"

#include <fcntl.h>
#include <sys/file.h>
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
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(platform::Error{error.value(), file.parent_path().string(),
                                               "cannot create the folder: " + error.message()});
    auto opened = platform::openLockFile(file, O_RDWR | O_CREAT, 0644);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    ProfileChangeLock lock(fd);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected(platform::Error::fromErrno(errno, file.string(), "cannot lock"));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(
                platform::Error{EWOULDBLOCK, file.string(),
                                "another script object is still changing " + std::string(what)});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

ProfileChangeLock::ProfileChangeLock(ProfileChangeLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ProfileChangeLock::~ProfileChangeLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

}  // namespace quillary::thunderbird
