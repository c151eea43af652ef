#include "settings/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TimeFormat.h"

namespace quillary {

namespace {
// The process-wide log state. The agent is single-threaded; callers on other threads need
// their own lock.
struct LogState {
    std::optional<std::filesystem::path> path;
    std::uintmax_t sizeLimit = kDefaultLogSizeLimit;
    bool capturing = false;
    std::string captured;
    int holds = 0;      // HeldLog instances alive
    int heldFile = -1;  // the log kept open while one is
};

LogState& state() {
    static LogState instance;
    return instance;
}

std::string timestamp() {
    return platform::formatTime(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
}

// The log opened for appending, or -1 when it cannot be opened or is not a regular file: a FIFO
// in its place would otherwise hang the agent until something read it (O_NONBLOCK opens it
// without waiting, and has no effect on a regular file). `size` gets the file's size.
int openRegularForAppending(const std::filesystem::path& file, std::uintmax_t& size) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    return fd;
}

// Opens the log for appending. A log over the size limit is renamed to "<log>.1" first (unless
// another process has already started a new one), so the file stays bounded. An entry costs
// four system calls (open, fstat, write, close) unless the log has to be made or rotated, and
// one (the write) while a HeldLog keeps it open.
int openForAppending(const std::filesystem::path& file) {
    std::uintmax_t size = 0;
    int fd = openRegularForAppending(file, size);
    if (fd < 0) {
        // Addresses and signature names are the user's own business: a folder of 0700.
        [[maybe_unused]] auto created = platform::createPrivateDirectories(file.parent_path());
        fd = openRegularForAppending(file, size);
        if (fd < 0) return -1;
    }
    if (size <= state().sizeLimit) return fd;
    struct stat opened {};
    struct stat current {};
    if (::fstat(fd, &opened) == 0 && ::stat(file.c_str(), &current) == 0 &&
        current.st_ino == opened.st_ino && current.st_dev == opened.st_dev) {
        std::filesystem::path older = file;
        older += ".1";
        if (std::rename(file.c_str(), older.c_str()) == 0) {
            ::close(fd);
            fd = openRegularForAppending(file, size);
        }
    }
    return fd;
}

// `left` counts message bytes before escaping, and the note comes on top of the limit: 65536 bytes
// taken of 70000 give "(4464 more bytes)".
void appendCutNote(std::string& entry, std::size_t left) {
    if (left > 0) entry += " \xE2\x80\xA6 (" + std::to_string(left) + " more bytes)";
}

// Writes `entry` and its line feed in one write (the caller's buffer gets the line feed for
// that moment), then captures it.
void writeEntry(std::string& entry) {
    LogState& log = state();
    const bool held = log.holds > 0;
    if (held && log.heldFile < 0) log.heldFile = openForAppending(logFilePath());
    const int fd = held ? log.heldFile : openForAppending(logFilePath());
    if (fd < 0) {
        std::fputs("logging failed\n", stdout);
        std::fflush(stdout);
        return;
    }
    entry += '\n';
    // One write: an append of one buffer is not interleaved with another process's entry. A
    // short or failed write is not examined.
    [[maybe_unused]] const ssize_t written = ::write(fd, entry.data(), entry.size());
    if (log.capturing) log.captured += entry;
    if (!held) ::close(fd);
}
}  // namespace

const std::filesystem::path& logFilePath() {
    auto& path = state().path;
    if (!path) path = platform::userLibraryDirectory() / "Logs" / "Corvane Quillary Agent.log";
    return *path;
}

HeldLog::HeldLog() { ++state().holds; }

HeldLog::~HeldLog() {
    LogState& log = state();
    if (--log.holds > 0 || log.heldFile < 0) return;
    ::close(log.heldFile);
    log.heldFile = -1;
}

void setLogFilePath(std::filesystem::path file) { state().path = std::move(file); }

void setLogSizeLimit(std::uintmax_t bytes) { state().sizeLimit = bytes; }

void log(std::string_view message) {
    std::string entry = timestamp();
    entry += "  ";
    const std::size_t taken =
        platform::appendEscapedControls(entry, message, entry.size() + kMaxLogMessageBytes);
    appendCutNote(entry, message.size() - taken);
    writeEntry(entry);
}

void logLines(const std::vector<std::string>& lines) {
    std::string entry = timestamp();
    entry += "  ";
    const std::size_t limit = entry.size() + kMaxLogMessageBytes;
    std::size_t total = 0;
    for (const auto& line : lines) total += line.size();
    // Separators count as message bytes: the lines "", "a" and "bc" give 3 + 2 = 5. The test for
    // no lines keeps size() - 1 from wrapping round.
    total += lines.empty() ? 0 : lines.size() - 1;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            if (entry.size() + 1 > limit) break;
            entry += '\n';
            ++taken;
        }
        const std::size_t part = platform::appendEscapedControls(entry, lines[i], limit);
        taken += part;
        // A line taken only in part means the limit is reached; going on would put later lines
        // after a gap.
        if (part < lines[i].size()) break;
    }
    appendCutNote(entry, total - taken);
    writeEntry(entry);
}

bool isCapturingLog() { return state().capturing; }

const std::string& capturedLog() { return state().captured; }

void startLogCapture() {
    state().capturing = true;
    state().captured.clear();
}

// capturedLog() returns a reference to this text, so a caller that still needs it must copy it
// before this call.
void endLogCapture() {
    state().capturing = false;
    state().captured.clear();
}

std::vector<std::string_view> entryMessages(std::string_view entries) {
    constexpr std::size_t kStamp = 21;  // "yyyy-MM-dd HH:mm:ss  "
    std::vector<std::string_view> messages;
    for (std::size_t at = 0; at < entries.size();) {
        const auto end = std::min(entries.find('\n', at), entries.size());
        const std::string_view line = entries.substr(at, end - at);
        // A stamp is recognised by its separators at fixed columns, not by its digits. A line of
        // exactly 21 characters is an entry with an empty message.
        if (line.size() >= kStamp && line[4] == '-' && line[10] == ' ' && line[13] == ':' &&
            line.substr(19, 2) == "  ")
            messages.push_back(line.substr(kStamp));
        at = end + 1;
    }
    return messages;
}

}  // namespace quillary
