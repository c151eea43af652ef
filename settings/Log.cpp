/*
 * Builds one time-stamped entry per call and appends it to a file that is opened and closed again
 * for each entry, so a rename by another process is noticed at the next one. log() and logLines()
 * escape and cut the text and hand the finished entry to writeEntry(), which gets its stream from
 * openForAppending() and copies the entry into memory while a capture runs. Path, size limit and
 * captured text live in one shared state object. entryMessages() reads such text back and depends
 * on the exact width of the stamp written here.
 */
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
};

LogState& state() {
    static LogState instance;
    return instance;
}

std::string timestamp() {
    return platform::formatTime(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
}

// The log opened for appending, or null when it cannot be opened or is not a regular file: a
// FIFO in its place would otherwise hang the agent until something read it.
std::FILE* openRegularForAppending(const std::filesystem::path& file) {
    // O_NONBLOCK makes opening a FIFO without a reader fail at once; one that has a reader does
    // open and is turned away by the S_ISREG test. The fcntl() below drops the flag again for the
    // regular file.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    std::FILE* stream = ::fdopen(fd, "a");
    if (stream == nullptr) ::close(fd);
    return stream;
}

// Opens the log for appending. A log over the size limit is renamed to "<log>.1" first (unless
// another process has already started a new one), so the file stays bounded.
std::FILE* openForAppending(const std::filesystem::path& file) {
    std::FILE* stream = openRegularForAppending(file);
    // Any failed open comes here, so the second attempt decides and the result of creating the
    // folder is not needed.
    if (stream == nullptr) {
        // Addresses and signature names are the user's own business: a folder of 0700.
        [[maybe_unused]] auto created = platform::createPrivateDirectories(file.parent_path());
        stream = openRegularForAppending(file);
        if (stream == nullptr) return nullptr;
    }
    struct stat opened {};
    struct stat current {};
    // The size is tested before writing, so an entry may still carry the file past the limit.
    // Equal inode and device mean that the path still names the opened file; without that test the
    // rename could move another process's new log over the old one.
    if (::fstat(::fileno(stream), &opened) == 0 &&
        static_cast<std::uintmax_t>(opened.st_size) > state().sizeLimit &&
        ::stat(file.c_str(), &current) == 0 && current.st_ino == opened.st_ino &&
        current.st_dev == opened.st_dev) {
        std::filesystem::path older = file;
        older += ".1";
        if (std::rename(file.c_str(), older.c_str()) == 0) {
            // The stream still follows the renamed file, so the path has to be opened again. If
            // the rename fails, the entry goes to the oversized log.
            std::fclose(stream);
            stream = openRegularForAppending(file);
        }
    }
    return stream;
}

// `left` counts message bytes before escaping, and the note comes on top of the limit: 65536 bytes
// taken of 70000 give "(4464 more bytes)".
void appendCutNote(std::string& entry, std::size_t left) {
    if (left > 0) entry += " \xE2\x80\xA6 (" + std::to_string(left) + " more bytes)";
}

void writeEntry(const std::string& entry) {
    std::FILE* stream = openForAppending(logFilePath());
    if (stream == nullptr) {
        std::fputs("logging failed\n", stdout);
        std::fflush(stdout);
        return;
    }
    std::fwrite(entry.data(), 1, entry.size(), stream);
    std::fputc('\n', stream);
    if (state().capturing) {
        state().captured += entry;
        state().captured += '\n';
    }
    std::fclose(stream);
}
}  // namespace

const std::filesystem::path& logFilePath() {
    auto& path = state().path;
    if (!path) path = platform::userLibraryDirectory() / "Logs" / "Corvane Quillary Agent.log";
    return *path;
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
