#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/Error.h"
#include "platform/FileLock.h"

namespace quillary::mailclient::common {

/// The lock that keeps two script objects from interleaving their changes to one mail client's
/// store: an exclusive lock on a file in the agent's folder of that store, held for the life of
/// the object. Every store whose mail client keeps its signatures in files takes it around each
/// change; the holder may remove the file and its folder when nothing of the agent's is left.
class ChangeLock {
  public:
    /// Takes the lock on `file` (created when missing, with its folder), waiting up to `limit`
    /// for another holder; `what` names what the lock guards in the failure's text ("this
    /// Thunderbird profile"). Fails when the folder or file cannot be made or opened, or the
    /// wait runs out.
    static platform::Result<ChangeLock> acquire(const std::filesystem::path& file,
                                                std::chrono::milliseconds limit,
                                                std::string_view what);

    /// Whether this object holds the lock (it does until moved from).
    bool held() const { return lock_.held(); }

    /// Removes the lock file, keeping the lock until this object goes. Fails when the file
    /// cannot be removed.
    platform::Result<void> removeFile() const { return lock_.removeFile(); }

  private:
    explicit ChangeLock(platform::FileLock lock) : lock_(std::move(lock)) {}
    platform::FileLock lock_;
};

}  // namespace quillary::mailclient::common
