// What the fuzz targets of the stores' files share: a scratch folder of the process's own, and
// an input cut into the files it holds.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Files.h"

namespace quillary::fuzz {

/// A folder of this process's own, in memory where it can be (each input writes its files
/// anew), removed when the process ends.
inline std::filesystem::path scratchFolder(std::string_view name) {
    static std::filesystem::path folder;
    const char* shm = "/dev/shm";
    folder = std::filesystem::path(::access(shm, W_OK) == 0 ? shm : "/tmp") /
             ("quillary-" + std::string(name) + "-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    });
    return folder;
}

/// The file's bytes; nothing when it cannot be read.
inline std::optional<std::string> readBack(const std::filesystem::path& file) {
    auto text = platform::readWholeFile(file);
    if (!text) return std::nullopt;
    return std::move(*text);
}

/// Writes `text` as `file`, or ends the run.
inline void writeOut(const std::filesystem::path& file, std::string_view text) {
    if (!platform::writeFileAtomically(file, text)) std::abort();
}

/// The input up to the next "\0\xff" (all of it when there is none), taken off `rest`.
inline std::string_view piece(std::string_view& rest) {
    const std::size_t cut = rest.find(std::string_view("\0\xff", 2));
    const std::string_view taken = rest.substr(0, cut);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 2);
    return taken;
}

}  // namespace quillary::fuzz
