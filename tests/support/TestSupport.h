#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::testing {

/// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

/// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

/// A sandbox for one test: HOME and the machine Library point into a temporary folder and the
/// log goes to HOME/Library/Logs. The log's capture is ended before and after.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path machineLibrary() const { return root_ / "MachineLibrary"; }
    std::filesystem::path logFile() const;
    /// The messages of the log's entries, in order, time stamps removed.
    std::vector<std::string> logMessages() const;

  private:
    TempDir root_;
    std::filesystem::path home_;
    ScopedEnv homeEnv_;
    ScopedEnv machineEnv_;
};

/// Writes `content` to `file`, creating its folders.
void writeFile(const std::filesystem::path& file, std::string_view content);

/// The whole content of `file`; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

/// Splits a log file's text into entry messages: an entry starts at a line that begins with a
/// "yyyy-MM-dd HH:mm:ss  " stamp; following lines without one belong to it.
std::vector<std::string> parseLogMessages(std::string_view text);

/// A property list whose root dictionary holds SignatureServerAddress = "s" and, for `levels`
/// above 1, arrays nested under "Deep" so that the whole list nests `levels` deep; as an XML or
/// a binary property list, written by hand.
std::string nestedPropertyList(std::size_t levels, bool binary);

/// The moment of the given UTC date and time.
std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour, int minute,
                                              int second = 0);

/// How far the process's peak resident memory rose above its resident memory at the start while
/// `body` ran, in bytes (the peak is reset first); nothing under AddressSanitizer, whose shadow
/// memory and quarantine of freed blocks hide the program's own use. `body` runs either way.
/// Fails the test when the kernel does not tell.
std::optional<std::size_t> peakMemoryGrowth(const std::function<void()>& body);

/// Whether `line` begins with a log time stamp and its two blanks.
bool hasLogTimestamp(std::string_view line);

}  // namespace quillary::testing
