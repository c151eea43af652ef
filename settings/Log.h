#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

/// Appends one entry to the log file: the local time "yyyy-MM-dd HH:mm:ss", two blanks, the
/// message, a line feed. One entry is one line: line feeds, carriage returns and the other
/// controls in the message are escaped as platform::appendEscapedControls() writes them (tabs
/// stay as they are), and a
/// message longer than kMaxLogMessageBytes is cut there and ends with " … (N more bytes)".
/// Creates a missing Logs folder, and starts a new file (the old one kept as "<log>.1") when
/// the log is over the size limit. Never fails towards the caller: when the file cannot be
/// opened it prints "logging failed" to standard output and the entry is lost (and not
/// captured).
void log(std::string_view message);

/// Appends one entry whose message is `lines` joined with line feeds, each line written as
/// log() writes a message: the one kind of entry that spans lines (the settings summary, whose
/// first line is empty so that the time stamp stands alone). Never fails towards the caller.
void logLines(const std::vector<std::string>& lines);

/// The longest message an entry holds before it is cut: 64 KiB.
inline constexpr std::size_t kMaxLogMessageBytes = 64 * 1024;

/// The size over which the log is renamed to "<log>.1" at the start of the next entry: 10 MiB.
inline constexpr std::uintmax_t kDefaultLogSizeLimit = 10 * 1024 * 1024;

/// $HOME/Library/Logs/Corvane Quillary Agent.log, fixed on first use.
const std::filesystem::path& logFilePath();

/// Whether entries are being collected for the deployment log.
bool isCapturingLog();

/// The entries collected since the capture started, each followed by a line feed.
const std::string& capturedLog();

/// Starts a capture: sets the flag and empties the collected text.
void startLogCapture();

/// Ends a capture: clears the flag and empties the collected text.
void endLogCapture();

/// The messages of the one-line entries in `entries` (the log's text or capturedLog()), without
/// their time stamps, in order; lines without a time stamp (the rest of a logLines() entry) are
/// left out. The views point into `entries`.
std::vector<std::string_view> entryMessages(std::string_view entries);

/// While an instance lives, the log file is opened at the next entry and kept open for the
/// entries after it, instead of being opened and closed for each: for the many entries of one
/// update. Meanwhile the log is not rotated, and the entries go to the file opened first even
/// when another process renames or rotates it. Instances may nest; the file is closed when the
/// last one ends. Never fails: a file that cannot be opened is tried again at the next entry.
class HeldLog {
  public:
    HeldLog();
    ~HeldLog();
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;
};

/// Points the log at another file (tests and tools that must not touch the user's log).
void setLogFilePath(std::filesystem::path file);

/// Sets the size over which the log starts a new file (tests; kDefaultLogSizeLimit otherwise).
void setLogSizeLimit(std::uintmax_t bytes);

}  // namespace quillary
