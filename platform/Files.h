#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillary::platform {

/// The most readWholeFile reads unless told otherwise (the settings files are read so).
inline constexpr std::size_t kDefaultReadLimit = std::size_t{64} << 20;

/// Reads a whole file, refusing one larger than `limit` bytes and anything but a regular file (a
/// FIFO, device or socket is opened without blocking and refused). Fails with the file as
/// `where`.
Result<std::string> readWholeFile(const std::filesystem::path& file,
                                  std::size_t limit = kDefaultReadLimit);

/// Creates `folder` and every missing folder above it with mode 0700 whatever the umask, as the
/// XDG base-directory rules ask; folders that exist keep their mode. Fails with the first
/// folder that cannot be made as `where`.
Result<void> createPrivateDirectories(const std::filesystem::path& folder);

/// How far a replacement must have reached the disk before writeFileAtomically returns.
enum class Durability {
    flushed,      // the new content is on the disk before it replaces the old
    replacedOnly  // readers never see a torn file, but a power cut may bring the old one back
};

/// Where a write to `file` goes: when `file` is a symbolic link (or a chain of them), the file it
/// finally names, so that writing keeps the link; else `file` itself. A link in a folder that
/// another user can write is not followed (it may be theirs): the write replaces that link.
/// Fails with the link as `where` when a link cannot be read or the chain is longer than 40
/// links.
Result<std::filesystem::path> writeTarget(const std::filesystem::path& file);

/// Where writeFileAtomically's warnings go (a link it replaced instead of writing through), for
/// the program to set once at its start; by default they go nowhere. Never fails.
void setFileWarningSink(std::function<void(const std::string&)> sink);

/// Writes `bytes` to writeTarget(`file`) through a temporary file "<name>~XXXXXX" in the
/// target's folder, then renames it over the old one: a reader sees the old or the new content,
/// never a torn file, and a symbolic link stays a link. The replacement keeps the old file's
/// permissions; a new file gets `newFileMode` less the umask. The folder must exist. Fails with
/// the file as `where`, leaving any old file untouched.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                 Durability durability = Durability::flushed,
                                 unsigned newFileMode = 0644);

/// Flushes the entries of `folder` to the disk, so that a file removed from it (or renamed into
/// it) stays so after a power cut. Fails with the folder as `where`.
Result<void> flushFolder(const std::filesystem::path& folder);

/// Removes the temporary files that interrupted writeFileAtomically() calls for `file` left beside
/// its write target. Call it at the start of a change, under the file's lock, so that no live
/// writer's temporary file is taken. Never fails: what cannot be removed stays.
void removeStaleTemporaries(const std::filesystem::path& file);

/// Opens (with O_CREAT in `flags`, creates with `mode`) the lock file `file` for flock(), never
/// through a symbolic link and never blocking on a FIFO; anything but a regular file is refused.
/// Returns the descriptor, which the caller closes. Fails with the file as `where`.
Result<int> openLockFile(const std::filesystem::path& file, int flags, unsigned mode = 0600);

/// The program `name` as the shell would run it: the first executable regular file of that name
/// in a folder of $PATH (an empty entry is the current folder). Empty when there is none.
std::filesystem::path programOnPath(std::string_view name);

/// What tells one installed program from another (its real path, device, inode, size and
/// times: a new installation changes one of them). Empty when the program cannot be read.
std::string programIdentity(const std::filesystem::path& program);

}  // namespace quillary::platform
