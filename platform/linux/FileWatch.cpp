#include "platform/linux/FileWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace quillary::platform {

namespace {
// How many symbolic links are followed to a file, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// IN_ATTRIB brings changes of mode and owner. IN_ONLYDIR refuses a path that is not a folder,
// which sends watchFolders() on to its parent.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}
}  // namespace

FileWatch::FileWatch(std::vector<std::filesystem::path> files,
                     std::vector<std::size_t> contentLimits)
    : files_(std::move(files)), limits_(std::move(contentLimits)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
        error_ = Error::fromErrno(errno, "", "cannot watch files");
        return;
    }
    // Watched before the states are taken, so that no change falls between the two.
    watchFolders();
    for (const auto& file : files_) {
        const Metadata metadata = metadataOf(file);
        states_.push_back(
            {metadata, metadata.exists ? digestOf(file, limitOf(states_.size())) : std::nullopt});
    }
}

std::size_t FileWatch::limitOf(std::size_t at) const {
    return at < limits_.size() ? limits_[at] : kWholeFile;
}

FileWatch::~FileWatch() {
    if (inotify_ >= 0) ::close(inotify_);
}

FileWatch::Metadata FileWatch::metadataOf(const std::filesystem::path& file) {
    struct stat status {};
    // Follows symbolic links, so a link is judged by its target. Any failure of stat(), not just a
    // missing file, reads as "does not exist".
    if (::stat(file.c_str(), &status) != 0) return {};
    return {true,
            status.st_dev,
            status.st_ino,
            status.st_size,
            nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim),
            status.st_mode,
            status.st_uid,
            status.st_gid};
}

std::optional<std::size_t> FileWatch::digestOf(const std::filesystem::path& file,
                                               std::size_t limit) {
    // In slices: a program or library of many megabytes costs no memory to compare.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<std::size_t> digest;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        if (static_cast<std::uintmax_t>(status.st_size) > limit) {
            // More than the reader would take: only its identity and times say it changed.
            digest = std::hash<std::string>{}(std::to_string(status.st_ino) + "/" +
                                              std::to_string(status.st_size) + "/" +
                                              std::to_string(nanoseconds(status.st_mtim)));
        } else {
            std::size_t hash = 0;
            std::size_t total = 0;
            static thread_local char slice[65536];
            for (;;) {
                const ssize_t length = ::read(fd, slice, sizeof slice);
                if (length < 0 && errno == EINTR) continue;
                if (length < 0) {
                    hash = 0;
                    total = kWholeFile;
                    break;
                }
                if (length == 0) break;
                total += static_cast<std::size_t>(length);
                if (total > limit) break;
                const std::size_t part = std::hash<std::string_view>{}(
                    std::string_view(slice, static_cast<std::size_t>(length)));
                hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
            }
            if (total != kWholeFile) digest = hash ^ total;
        }
    }
    ::close(fd);
    return digest;
}

void FileWatch::watchFolders() {
    // Watching a folder twice gives the same watch; one that goes drops its watch itself.
    const auto watchNearest = [this](const std::filesystem::path& file) {
        for (auto folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (::inotify_add_watch(inotify_, folder.c_str(), kFolderEvents) >= 0) break;
            if (folder == folder.root_path()) break;
        }
    };
    for (const auto& file : files_) {
        // The file, then each link's target in turn: a change anywhere on the way counts.
        std::filesystem::path at = file;
        for (int hops = 0; hops <= kMaxLinks; ++hops) {
            watchNearest(at);
            std::error_code error;
            if (!std::filesystem::is_symlink(at, error)) break;
            const auto target = std::filesystem::read_symlink(at, error);
            if (error) break;
            at = target.is_absolute() ? target : at.parent_path() / target;
        }
    }
}

bool FileWatch::drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
        if (length > 0) continue;
        if (length < 0 && errno == EINTR) continue;
        // EAGAIN means the queue is empty, the normal end; a read of length 0 or another error is
        // a failure.
        return length < 0 && errno == EAGAIN;
    }
}

std::optional<FileWatch::Change> FileWatch::changed() {
    for (std::size_t at = 0; at < files_.size(); ++at) {
        State& was = states_[at];
        const Metadata now = metadataOf(files_[at]);
        if (now == was.metadata) continue;
        const bool existed = was.metadata.exists;
        const auto digest = now.exists ? digestOf(files_[at], limitOf(at)) : std::nullopt;
        if (now.exists != existed || now.mode != was.metadata.mode ||
            now.owner != was.metadata.owner || now.group != was.metadata.group ||
            digest != was.digest)
            return Change{files_[at], existed, now.exists};
        was.metadata = now;  // the same file rewritten: no change, and no reading it again
    }
    return std::nullopt;
}

std::optional<FileWatch::Change> FileWatch::waitForChange(int stopFd) {
    if (!ok()) return std::nullopt;
    int timeout = -1;  // no wake-up until something happens
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) return std::nullopt;
        // Any event on the stop descriptor ends the wait, hang-up and error included, and it wins
        // over pending file events. Without a stop descriptor the slot's revents stays 0.
        if (ready > 0 && fds[1].revents != 0) return std::nullopt;
        if (ready > 0 && fds[0].revents != 0) {
            if (!drain()) return std::nullopt;
            // A folder that appeared may be the file's own, or one nearer to it.
            watchFolders();
            // Each batch of events starts the quiet period again: with events at 0, 200 and 400
            // ms, the files are compared at about 700 ms.
            timeout = static_cast<int>(kSettle.count());
            continue;
        }
        if (ready == 0) {
            if (auto change = changed()) return change;
            timeout = -1;
        }
    }
}

}  // namespace quillary::platform
