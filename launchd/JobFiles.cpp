#include "launchd/JobFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "launchd/PlistCoding.h"
#include "platform/FileDescriptor.h"

namespace quillary::launchd::jobfiles {

namespace {

constexpr std::size_t kMaxJobFileBytes = std::size_t{64} << 20;
constexpr int kMaxLinks = 40;

// Reads errno, so it must be called straight after the failing system call.
std::unexpected<LaunchError> systemError(const std::filesystem::path& file, std::string_view what) {
    return std::unexpected(fileSystemError(file, std::string(what) + ": " + std::strerror(errno)));
}

}  // namespace

LaunchError fileSystemError(const std::filesystem::path& where, std::string_view what) {
    LaunchError error;
    error.kind = LaunchError::Kind::fileSystem;
    error.where = where.string();
    error.message = where.string() + ": " + std::string(what);
    return error;
}

std::expected<std::string, LaunchError> readRegularFile(const std::filesystem::path& file) {
    // Opening a FIFO for reading would wait for a writer; without blocking it returns at once,
    // and the type check below turns it away. Regular files ignore O_NONBLOCK.
    platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return systemError(file, "cannot open");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError(file, "cannot inspect");
    if (!S_ISREG(info.st_mode)) return std::unexpected(fileSystemError(file, "not a regular file"));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxJobFileBytes)
        return std::unexpected(fileSystemError(file, "larger than 64 MiB"));
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError(file, "cannot read");
        }
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > kMaxJobFileBytes)
            return std::unexpected(fileSystemError(file, "larger than 64 MiB"));
        content.append(chunk, static_cast<std::size_t>(n));
    }
    return content;
}

std::expected<std::filesystem::path, LaunchError> writeTarget(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    // A path that is not a link, a missing one included, ends the walk. Where a links to b and b
    // to c, the third pass returns c. The fortieth pass can follow a link but not check its
    // target, so 39 links is the longest chain that resolves.
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error)))
            return target;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error)
            return std::unexpected(
                fileSystemError(target, "cannot read the link: " + error.message()));
        // A relative target counts from the link's own folder: /a/b pointing to ../c gives
        // /a/../c.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return std::unexpected(fileSystemError(file, "too many levels of symbolic links"));
}

// The result views the caller's characters, so it must not outlive them.
std::expected<std::string_view, LaunchError> checkedFileName(std::string_view name) {
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
        name.find('\0') == std::string_view::npos)
        return name;
    LaunchError error;
    error.kind = LaunchError::Kind::name;
    error.where = std::string(name);
    error.message = coding::quoted(name) + " is not a file name in the LaunchAgents folder";
    return std::unexpected(std::move(error));
}

}  // namespace quillary::launchd::jobfiles
