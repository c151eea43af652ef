#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/Error.h"

namespace quillary::thunderbird {

/// The lock that keeps two script objects from interleaving their changes to one profile: an
/// exclusive flock on a file in the agent's folder, held for the life of the object and
/// released by the system if the process dies. The holder may remove the file; a waiter then
/// finds that the file it locked is gone and locks the one that is there.
class ProfileChangeLock {
  public:
    /// Takes the lock on `file` (created when missing, with its folder), waiting up to `limit`
    /// for another holder; `what` names what the lock guards in the failure's text. Fails when
    /// the file cannot be opened or the wait runs out.
    static platform::Result<ProfileChangeLock> acquire(
        const std::filesystem::path& file,
        std::chrono::milliseconds limit = std::chrono::seconds(30),
        std::string_view what = "this Thunderbird profile");

    ProfileChangeLock(ProfileChangeLock&& other) noexcept;
    ProfileChangeLock& operator=(ProfileChangeLock&&) = delete;
    ProfileChangeLock(const ProfileChangeLock&) = delete;
    ProfileChangeLock& operator=(const ProfileChangeLock&) = delete;
    ~ProfileChangeLock();

    /// Whether this object holds the lock (it does until moved from).
    bool held() const { return fd_ >= 0; }

    /// Removes the lock file, keeping the lock until this object goes. Fails when the file
    /// cannot be removed.
    platform::Result<void> removeFile() const;

  private:
    ProfileChangeLock(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
    int fd_ = -1;
    std::filesystem::path file_;
};

}  // namespace quillary::thunderbird
