#include "platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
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
    // Never through a link: the id would truncate whatever file the link names.
    auto opened = openLockFile(file_, O_RDWR | O_CREAT, 0600);
    if (!opened) {
        error_ = opened.error();
        return;
    }
    fd_ = *opened;
    const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            state_ = State::held;
            holder_ = static_cast<long>(::getpid());
            if (!writePid(fd_, *holder_)) {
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
