/*
 * Takes the lock in a loop: each turn makes the folder, then waits for the file's lock with
 * whatever is left of the limit. The limit therefore covers all turns together, however often a
 * holder removes the folder in between.
 */
#include "mailclient/common/ChangeLock.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/Files.h"

namespace quillary::mailclient::common {

platform::Result<ChangeLock> ChangeLock::acquire(const std::filesystem::path& file,
                                                 std::chrono::milliseconds limit,
                                                 std::string_view what) {
    // A steady clock, so setting the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto made = platform::createPrivateDirectories(file.parent_path()); !made)
            return std::unexpected(made.error());
        // Negative once the deadline has passed; raised to 0 below, so the lock is still tried.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto lock =
            platform::FileLock::acquire(file, std::max(left, std::chrono::milliseconds(0)), 0644);
        if (lock) return ChangeLock(std::move(*lock));
        // The holder removed the folder between the two steps: make it again.
        if (lock.error().code == ENOENT && std::chrono::steady_clock::now() < deadline) continue;
        if (lock.error().code == EWOULDBLOCK)
            return std::unexpected(
                platform::Error{EWOULDBLOCK, file.string(),
                                "another script object is still changing " + std::string(what)});
        return std::unexpected(lock.error());
    }
}

}  // namespace quillary::mailclient::common
