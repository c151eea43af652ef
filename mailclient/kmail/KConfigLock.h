#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/Error.h"

namespace quillary::mailclient::kmail {

/// The lock a KDE program takes before it writes a KConfig file: "<file>.lock", created
/// exclusively and holding the holder's process id, program name, host name, machine id and
/// boot id, one a line (Qt's lock-file format), with a flock and a POSIX record lock on it while
/// it is held. A lock left by a process that is gone (or whose id another program now has), or
/// one older than the stale time that nobody holds a flock on, is removed and taken, as KDE
/// programs do.
class KConfigLock {
  public:
    /// How old an abandoned lock must be before it counts as stale (KConfig's default).
    static constexpr std::chrono::seconds kStaleAge{30};
    /// How long a lock file may lack its lines while its holder writes them.
    static constexpr std::chrono::seconds kUnwrittenAge{1};

    /// Takes the lock for `file` (the lock file is `file` + ".lock"), waiting up to `limit` for
    /// another holder. Fails when the lock file cannot be made or the wait runs out, with the
    /// lock file as `where`.
    static platform::Result<KConfigLock> acquire(
        const std::filesystem::path& file,
        std::chrono::milliseconds limit = std::chrono::seconds(10));

    /// What this process writes into a lock file it takes. Never fails.
    static std::string contents();

    /// Whether the lock file `lockFile` is stale: its holder is gone (or ended and not yet
    /// reaped), or it is older than kStaleAge, or older than kUnwrittenAge without its lines, and
    /// no flock is held on it. A missing or unreadable file is not. Never fails.
    static bool stale(const std::filesystem::path& lockFile);

    KConfigLock(KConfigLock&& other) noexcept;
    KConfigLock& operator=(KConfigLock&&) = delete;
    KConfigLock(const KConfigLock&) = delete;
    KConfigLock& operator=(const KConfigLock&) = delete;
    /// Removes the lock file, then releases it.
    ~KConfigLock();

  private:
    KConfigLock(int fd, std::filesystem::path lockFile) : fd_(fd), lockFile_(std::move(lockFile)) {}
    int fd_ = -1;
    std::filesystem::path lockFile_;
};

}  // namespace quillary::mailclient::kmail
