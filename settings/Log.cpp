#include "settings/Log.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/Paths.h"

namespace quillary {

namespace {
// The process-wide log state. The agent is single-threaded; callers on other threads need
// their own lock.
struct LogState {
    std::optional<std::filesystem::path> path;
    bool capturing = false;
    std::string captured;
};

LogState& state() {
    static LogState instance;
    return instance;
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

std::FILE* openForAppending(const std::filesystem::path& file) {
    if (std::FILE* stream = std::fopen(file.c_str(), "ae")) return stream;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    return std::fopen(file.c_str(), "ae");
}
}  // namespace

const std::filesystem::path& logFilePath() {
    auto& path = state().path;
    if (!path) path = platform::userLibraryDirectory() / "Logs" / "Corvane Quillary Agent.log";
    return *path;
}

void setLogFilePath(std::filesystem::path file) { state().path = std::move(file); }

void log(std::string_view message) {
    std::string entry = timestamp();
    entry += "  ";
    entry += message;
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

bool isCapturingLog() { return state().capturing; }

const std::string& capturedLog() { return state().captured; }

void startLogCapture() {
    state().capturing = true;
    state().captured.clear();
}

void endLogCapture() {
    state().capturing = false;
    state().captured.clear();
}

}  // namespace quillary
