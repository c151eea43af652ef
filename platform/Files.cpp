/*
 * Reads, replaces and locks files through POSIX calls, turning errno into an Error that names the
 * file. A write first follows symbolic links to a target, fills a temporary file beside it and
 * renames that over the target, so a reader opening the path finds the old content or the new, not
 * a mixture. removeStaleTemporaries resolves its target the same way and looks for the names the
 * writer makes, so both must agree on infix and suffix length. The warning sink is kept between
 * calls and used when a link is replaced.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FileDescriptor.h"

namespace quillary::platform {

namespace {
// Takes errno as it stands, so call it straight after the failure, before another call can change
// it.
std::unexpected<Error> systemError(const std::string& what, const std::filesystem::path& file) {
    return std::unexpected(Error::fromErrno(errno, file.string(), what));
}

// "user.js~a1B2c3": as long as mkostemp's usual ".XXXXXX", which names near the limit of a file
// name leave room for, but never the name of a user's own copy ("user.js.backup").
constexpr std::string_view kTemporaryInfix = "~";
constexpr std::size_t kTemporarySuffixLength = 6;  // mkostemp's XXXXXX
constexpr int kMaxLinks = 40;

// The text must begin with "cannot read": openLockFile swaps exactly that many characters for
// "cannot lock".
std::unexpected<Error> notRegular(const std::filesystem::path& file, mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "is a folder"
                       : S_ISFIFO(mode)                 ? "is a FIFO"
                       : S_ISSOCK(mode)                 ? "is a socket"
                       : S_ISLNK(mode)                  ? "is a symbolic link"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "is a device"
                                                        : "is not a regular file";
    return std::unexpected(Error{S_ISDIR(mode) ? EISDIR : EINVAL, file.string(),
                                 std::string("cannot read: ") + kind + ", not a regular file"});
}

std::unexpected<Error> tooLarge(const std::filesystem::path& file, std::size_t limit) {
    return std::unexpected(
        Error{EFBIG, file.string(), "larger than " + std::to_string(limit) + " bytes"});
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& file, std::size_t limit) {
    // Without O_NONBLOCK a FIFO would hang the open until a writer came.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return systemError("cannot open", file);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError("cannot inspect", file);
    if (!S_ISREG(info.st_mode)) return notRegular(file, info.st_mode);
    std::string content;
    // The reported size only refuses a large file early and reserves space. It is not relied on
    // further, since a file can grow while it is read, and many files under /proc report 0.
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
        // Content of exactly `limit` bytes passes: with a limit of 10 and 8 bytes held, a chunk of
        // 2 is taken and one of 3 is refused.
        if (content.size() + static_cast<std::size_t>(n) > limit) return tooLarge(file, limit);
        content.append(chunk, static_cast<std::size_t>(n));
    }
    return content;
}

// Recurses up to the nearest folder that exists, then creates downwards: with only a present,
// a/b/c makes a/b and then a/b/c. Folders already there keep their permissions; new ones get 0700
// less the umask.
Result<void> createPrivateDirectories(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    // The root is its own parent, so without the second test the recursion would not end there.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = createPrivateDirectories(folder.parent_path()); !parent) return parent;
    }
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    const int failure = errno;
    // Another process may have made the folder since the check above; that counts as success.
    if (failure == EEXIST && std::filesystem::is_directory(folder, error)) return {};
    errno = failure == EEXIST ? ENOTDIR : failure;  // EEXIST: a file where the folder should be
    return systemError("cannot create the folder", folder);
}

namespace {
// Being local to the function, the sink is constructed at first use, whatever the order of static
// initialisation. It may be empty, so test it before calling.
std::function<void(const std::string&)>& fileWarningSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// Whether a user other than this one may add or replace entries in `folder`: its owner, write
// for others, or write for a group that is not the user's own private group.
bool othersMayWrite(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return false;
    const uid_t self = ::geteuid();
    // A folder owned by anyone else counts, root included: for an ordinary user, a link directly
    // in /tmp is therefore not followed.
    if (info.st_uid != self || (info.st_mode & S_IWOTH) != 0) return true;
    // A group-writable folder passes only if its group is this user's primary group and lists no
    // other member. A lookup that fails or finds nothing is taken as writable by others.
    if ((info.st_mode & S_IWGRP) == 0) return false;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return true;
    passwd user{};
    passwd* me = nullptr;
    // A second buffer is needed because `found` still points into the first one, and its member
    // list is read below.
    std::vector<char> userBuffer(16384);
    if (::getpwuid_r(self, &user, userBuffer.data(), userBuffer.size(), &me) != 0 || !me)
        return true;
    if (me->pw_gid != info.st_gid) return true;
    for (char** member = found->gr_mem; *member; ++member)
        if (std::strcmp(*member, me->pw_name) != 0) return true;
    return false;
}

// writeTarget, and whether the chain stopped at a link that another user may have planted.
Result<std::filesystem::path> resolveWriteTarget(const std::filesystem::path& file,
                                                 bool& replacesLink) {
    replacesLink = false;
    std::filesystem::path target = file;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        // A missing path ends the chain as well, so a dangling link yields the name it points to
        // and the write creates the file there.
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        // Another user's link would send the write wherever they like: it is replaced instead.
        if (othersMayWrite(target.parent_path())) {
            replacesLink = true;
            return target;
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error)
            return std::unexpected(
                Error{error.value(), target.string(), "cannot read the link: " + error.message()});
        // A relative link counts from its own folder: /a/x pointing to ../b/y gives /a/../b/y. The
        // ".." is left for the system to resolve, as /a may itself be a link.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    // Links that form a cycle end here, after kMaxLinks hops.
    return std::unexpected(Error{ELOOP, file.string(), "too many levels of symbolic links"});
}
}  // namespace

void setFileWarningSink(std::function<void(const std::string&)> sink) {
    fileWarningSink() = std::move(sink);
}

Result<std::filesystem::path> writeTarget(const std::filesystem::path& file) {
    bool replacesLink = false;
    return resolveWriteTarget(file, replacesLink);
}

Result<void> writeFileAtomically(const std::filesystem::path& link, std::string_view bytes,
                                 Durability durability, unsigned newFileMode) {
    // One rule for every file the agent writes: through a symbolic link, never over it.
    bool replacesLink = false;
    auto target = resolveWriteTarget(link, replacesLink);
    if (!target) return std::unexpected(target.error());
    const std::filesystem::path& file = *target;
    if (replacesLink && fileWarningSink())
        fileWarningSink()("Warning: " + file.string() +
                          " is a symbolic link in a folder that other users can write; the "
                          "link is replaced by the file instead of written through");
    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems. mkostemp overwrites the X's in `pattern` with the name it chose.
    std::string pattern = file.string() + std::string(kTemporaryInfix) + "XXXXXX";
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return systemError("cannot create a temporary file for", file);
    const std::filesystem::path temporary = pattern;
    // The error is built before the unlink, which could change errno.
    auto fail = [&](const std::string& what) {
        auto error = systemError(what, temporary);
        ::unlink(temporary.c_str());
        return error;
    };
    // Keep the permissions of the file being replaced; a new file gets its mode less the umask.
    struct stat old {};
    mode_t mode = static_cast<mode_t>(newFileMode & 07777);
    if (::stat(file.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        // fchmod does not apply the umask as open would, so it is taken off here: 0666 under a
        // umask of 022 gives 0644.
        mode &= ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0) return fail("cannot set permissions of");
    std::size_t written = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that after a crash the name does not lead to content that
    // never reached the disk. The rename itself lasts only once the folder is flushed too
    // (flushFolder).
    if (durability == Durability::flushed && ::fsync(fd.get()) != 0) return fail("cannot flush");
    // Closed by hand because the destructor would hide a failure. release() comes first so that
    // the number is not closed twice; by then it could belong to another file.
    if (::close(fd.release()) != 0) return fail("cannot close");
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail("cannot rename");
    return {};
}

Result<void> flushFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return systemError("cannot open", folder);
    if (::fsync(fd.get()) != 0) return systemError("cannot flush", folder);
    return {};
}

// For user.js this removes "user.js~a1B2c3" but leaves "user.js~old" and "user.js.backup". The
// name and file type are the whole test, so a temporary that is still being written would go too:
// call it while nobody writes `file`. Failures are ignored.
void removeStaleTemporaries(const std::filesystem::path& file) {
    auto target = writeTarget(file);
    if (!target) return;
    const std::string prefix = target->filename().string() + std::string(kTemporaryInfix);
    const auto isSuffix = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    std::error_code error;
    const std::filesystem::path folder =
        target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix) ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         isSuffix))
            continue;
        std::error_code kind;
        if (entry->is_regular_file(kind) && !entry->is_symlink(kind))
            std::filesystem::remove(entry->path(), kind);
    }
}

// Opens without following a link in the last component or waiting on a FIFO, and accepts regular
// files only. `flags` must hold the access mode, and O_CREAT if the file may be missing. The
// caller owns the descriptor returned and must close it.
Result<int> openLockFile(const std::filesystem::path& file, int flags, unsigned mode) {
    FileDescriptor fd(::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            return std::unexpected(Error{ELOOP, file.string(),
                                         "cannot open the lock file: it is a symbolic "
                                         "link, not a regular file"});
        return systemError("cannot open the lock file", file);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError("cannot inspect", file);
    if (!S_ISREG(info.st_mode)) {
        auto refused = notRegular(file, info.st_mode);
        refused.error().message.replace(0, std::strlen("cannot read"), "cannot lock");
        return refused;
    }
    return fd.release();
}

std::filesystem::path programOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const auto colon = rest.find(':');
        // An empty entry means the current folder: "/bin::/usr/bin" searches /bin, then ".", then
        // /usr/bin. The first executable regular file wins; an empty path means none was found.
        const std::string_view folder = rest.substr(0, colon);
        const auto program = std::filesystem::path(folder.empty() ? "." : folder) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(program, error) &&
            ::access(program.c_str(), X_OK) == 0)
            return program;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// Gives a text to compare with an earlier one, to tell whether a program was replaced or altered.
// Links are resolved first, so pointing one at another file changes the result. The change time
// shows an edit even where size and modification time were kept. A program that cannot be found
// gives empty text, so two missing ones compare equal.
std::string programIdentity(const std::filesystem::path& program) {
    std::error_code error;
    const auto real = std::filesystem::canonical(program, error);
    struct stat info {};
    if (error || ::stat(real.c_str(), &info) != 0) return {};
    const auto time = [](const struct timespec& t) {
        return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
    };
    return real.string() + " " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
           " " + std::to_string(info.st_size) + " " + time(info.st_mtim) + " " + time(info.st_ctim);
}

}  // namespace quillary::platform
