#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quillary::platform {

namespace {
std::unexpected<Error> systemError(const std::string& what, const std::filesystem::path& file) {
    return std::unexpected(Error::fromErrno(errno, file.string(), what));
}

std::unexpected<Error> tooLarge(const std::filesystem::path& file, std::size_t limit) {
    return std::unexpected(
        Error{EFBIG, file.string(), "larger than " + std::to_string(limit) + " bytes"});
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};
}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& file, std::size_t limit) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return systemError("cannot open", file);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError("cannot inspect", file);
    if (S_ISDIR(info.st_mode))
        return std::unexpected(Error{EISDIR, file.string(), "cannot read: is a folder"});
    std::string content;
    if (info.st_size > 0) {
        if (static_cast<std::size_t>(info.st_size) > limit) return tooLarge(file, limit);
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("cannot read", file);
        }
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > limit) return tooLarge(file, limit);
        content.append(chunk, static_cast<std::size_t>(n));
    }
    return content;
}

Result<void> createPrivateDirectories(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = createPrivateDirectories(folder.parent_path()); !parent) return parent;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return systemError("cannot create", folder);
    return {};
}

Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                 Durability durability) {
    std::string pattern = file.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return systemError("cannot create a temporary file for", file);
    const std::filesystem::path temporary = pattern;
    auto fail = [&](const std::string& what) {
        auto error = systemError(what, temporary);
        ::unlink(temporary.c_str());
        return error;
    };
    // Keep the permissions of the file being replaced; a new file gets the usual 0644 less umask.
    struct stat old {};
    mode_t mode = 0644;
    if (::stat(file.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0) return fail("cannot set permissions of");
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (durability == Durability::flushed && ::fsync(fd.get()) != 0) return fail("cannot flush");
    if (::close(fd.release()) != 0) return fail("cannot close");
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail("cannot rename");
    return {};
}

}  // namespace quillary::platform
