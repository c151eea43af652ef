#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/Error.h"

namespace quillary::thunderbird {

/// The lock that keeps two script objects from interleaving their changes to one profile: an
/// exclusive flock on a file in the agent's folder, held for the life of the object and
/// released by the system if the process dies.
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

  private:
    explicit ProfileChangeLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quillary::thunderbird
