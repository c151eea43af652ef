#include "mailclient/kmail/KConfigLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Files.h"

namespace quillary::mailclient::kmail {

namespace {

std::string firstLine(const char* file) {
    auto text = platform::readWholeFile(file, 4096);
    if (!text) return {};
    return text->substr(0, text->find('\n'));
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string machineId() {
    std::string id = firstLine("/etc/machine-id");
    return id.empty() ? firstLine("/var/lib/dbus/machine-id") : id;
}

// The program name Qt records for a process: the file name of its executable.
std::string programName(pid_t pid) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return {};
    std::string name = exe.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    return name;
}

// Whether `pid` has ended and waits to be reaped: it holds no lock any more.
bool zombie(pid_t pid) {
    const std::string stat = firstLine(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Whether someone holds `lockFile`'s flock, as every live holder does from its first moment.
bool heldNatively(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Both of Qt's native locks, which keep a holder's file from being removed as stale.
// Who holds a lock, as its lines name it ("kmail (process 1234)"), for an administrator
// reading why a change waited in vain.
std::string holderOf(const std::filesystem::path& lockFile) {
    auto text = platform::readWholeFile(lockFile, 4096);
    const auto fields = text ? lines(*text) : std::vector<std::string>();
    const bool named = fields.size() >= 2 && !fields[0].empty() &&
                       fields[0].find_first_not_of("0123456789") == std::string::npos &&
                       !fields[1].empty() && fields[1].size() <= 255 &&
                       std::all_of(fields[1].begin(), fields[1].end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
    return named ? fields[1] + " (process " + fields[0] + ")" : "another program";
}

bool lockNatively(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &record) == 0;
}

// Removes a stale lock file, unless someone holds it natively meanwhile.
bool removeStale(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    const bool removed = lockNatively(fd) && ::unlink(lockFile.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

std::string KConfigLock::contents() {
    const pid_t self = ::getpid();
    return std::to_string(self) + "\n" + programName(self) + "\n" + hostName() + "\n" +
           machineId() + "\n" + firstLine("/proc/sys/kernel/random/boot_id") + "\n";
}

bool KConfigLock::stale(const std::filesystem::path& lockFile) {
    auto text = platform::readWholeFile(lockFile, 4096);
    if (!text) return false;
    const auto fields = lines(*text);
    if (fields.size() >= 3 && (fields[2].empty() || fields[2] == hostName())) {
        // A holder on this host: gone, or its id reused by another program, is stale.
        char* end = nullptr;
        const long pid = std::strtol(fields[0].c_str(), &end, 10);
        if (end != fields[0].c_str() && *end == '\0' && pid > 0 && pid <= INT_MAX) {
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
            if (zombie(static_cast<pid_t>(pid))) return true;
            const std::string running = programName(static_cast<pid_t>(pid));
            if (!running.empty() && running != fields[1]) return true;
        }
    }
    struct stat info {};
    if (::stat(lockFile.c_str(), &info) != 0) return false;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    const auto age = std::chrono::system_clock::now() - modified;
    // A holder killed between creating the file and writing it left it without its lines.
    const bool unwritten = fields.size() < 3 && age > kUnwrittenAge;
    if (!unwritten && age <= kStaleAge && age >= -kStaleAge) return false;
    // An old or unwritten lock that someone still holds natively is theirs.
    return !heldNatively(lockFile);
}

platform::Result<KConfigLock> KConfigLock::acquire(const std::filesystem::path& file,
                                                   std::chrono::milliseconds limit) {
    std::filesystem::path lockFile = file;
    lockFile += ".lock";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int fd =
            ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            lockNatively(fd);  // best effort, as Qt does: the file itself is the lock
            const std::string text = contents();
            std::string_view rest = text;
            while (!rest.empty()) {
                const ssize_t wrote = ::write(fd, rest.data(), rest.size());
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) {
                    const int saved = errno;
                    ::unlink(lockFile.c_str());
                    ::close(fd);
                    return std::unexpected(
                        platform::Error::fromErrno(saved, lockFile.string(), "cannot write"));
                }
                rest.remove_prefix(static_cast<std::size_t>(wrote));
            }
            return KConfigLock(fd, std::move(lockFile));
        }
        if (errno != EEXIST)
            return std::unexpected(
                platform::Error::fromErrno(errno, lockFile.string(), "cannot create the lock"));
        if (stale(lockFile) && removeStale(lockFile)) continue;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(platform::Error{
                EWOULDBLOCK, lockFile.string(),
                holderOf(lockFile) + " holds the lock on " + file.filename().string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

KConfigLock::KConfigLock(KConfigLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lockFile_(std::move(other.lockFile_)) {}

KConfigLock::~KConfigLock() {
    if (fd_ < 0) return;
    ::unlink(lockFile_.c_str());
    ::close(fd_);
}

}  // namespace quillary::mailclient::kmail
