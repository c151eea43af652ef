#include "platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace quillary::platform {

namespace {

// The holder takes the lock before it writes its id, and a tool testing the lock holds it for a
// moment: an attempt that meets either tries again for this long before it believes it.
constexpr auto kSettleTime = std::chrono::milliseconds(500);
constexpr auto kRetryStep = std::chrono::milliseconds(10);

// The id in the file: decimal digits, then a line feed or the end.
std::optional<long> readPid(int fd) {
    char buffer[32];
    const ssize_t length = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (length <= 0) return std::nullopt;
    long pid = 0;
    const auto [end, error] = std::from_chars(buffer, buffer + length, pid);
    if (error != std::errc() || pid <= 0) return std::nullopt;
    if (end != buffer + length && *end != '\n') return std::nullopt;
    return pid;
}

// The id in the file when that process still lives: the file keeps the id of a killed holder
// until the next one writes its own.
std::optional<long> livePid(int fd) {
    auto pid = readPid(fd);
    if (pid && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)) return pid;
    return std::nullopt;
}

// Names the descriptor a restarting agent hands its lock over in.
constexpr const char* kInheritedLockVariable = "QUILLARY_INSTANCE_LOCK_FD";

// The descriptor handed over by the program this one replaced, when it is the lock on `file`;
// the variable goes either way, so no child inherits it.
int inheritedLock(const std::filesystem::path& file) {
    const char* value = std::getenv(kInheritedLockVariable);
    if (value == nullptr) return -1;
    const std::string_view text = value;
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(kInheritedLockVariable);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return -1;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || ::lstat(file.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool writePid(int fd, long pid) {
    const std::string text = std::to_string(pid) + "\n";
    if (::ftruncate(fd, 0) != 0) return false;
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::filesystem::path SingleInstanceLock::standardPath() {
    return applicationSupportDirectory() / "Corvane" / "Corvane Quillary Agent.lock";
}

SingleInstanceLock::SingleInstanceLock(std::filesystem::path file) : file_(std::move(file)) {
    // The user's private folder (0700), as the other folders the agent creates.
    [[maybe_unused]] auto created = createPrivateDirectories(file_.parent_path());
    // The lock the replaced program held is already this process's own: flock() on the same
    // open file takes it at once.
    if (const int inherited = inheritedLock(file_); inherited >= 0) {
        fd_ = inherited;
    } else {
        // Never through a link: the id would truncate whatever file the link names.
        auto opened = openLockFile(file_, O_RDWR | O_CREAT, 0600);
        if (!opened) {
            error_ = opened.error();
            return;
        }
        fd_ = *opened;
    }
    const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            state_ = State::held;
            holder_ = static_cast<long>(::getpid());
            // A lock handed over across execve already names this process: rewriting the id
            // would leave a moment in which the file names none.
            if (readPid(fd_) != holder_ && !writePid(fd_, *holder_)) {
                error_ = Error::fromErrno(errno, file_.string(), "cannot write the process id");
            }
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error_ = Error::fromErrno(errno, file_.string(), "cannot lock the file");
            ::close(fd_);
            fd_ = -1;
            return;
        }
        if (auto pid = livePid(fd_); pid || std::chrono::steady_clock::now() >= deadline) {
            state_ = State::heldByAnother;
            holder_ = pid;
            ::close(fd_);
            fd_ = -1;
            return;
        }
        std::this_thread::sleep_for(kRetryStep);
    }
}

void SingleInstanceLock::keepAcrossExec() {
    if (state_ != State::held || fd_ < 0) return;
    if (::fcntl(fd_, F_SETFD, 0) != 0) return;
    ::setenv(kInheritedLockVariable, std::to_string(fd_).c_str(), 1);
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

std::optional<long> SingleInstanceLock::runningAgent(const std::filesystem::path& file) {
    auto opened = openLockFile(file, O_RDONLY);
    if (!opened) return std::nullopt;
    const int fd = *opened;
    std::optional<long> pid;
    // A shared lock is refused exactly while an agent holds the exclusive one.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) pid = livePid(fd);
    ::close(fd);
    return pid;
}

}  // namespace quillary::platform
