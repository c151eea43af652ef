#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillary {

/// Appends one entry to the log file: the local time "yyyy-MM-dd HH:mm:ss", two blanks, the
/// message verbatim, a line feed. Creates a missing Logs folder. Never fails towards the caller:
/// when the file cannot be opened it prints "logging failed" to standard output and the entry
/// is lost (and not captured).
void log(std::string_view message);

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

/// Points the log at another file (tests and tools that must not touch the user's log).
void setLogFilePath(std::filesystem::path file);

}  // namespace quillary
