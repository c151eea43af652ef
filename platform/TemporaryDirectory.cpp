/*
 * Ties a directory's lifetime to an object; an empty path tells the destructor that nothing was
 * made.
 */
#include "platform/TemporaryDirectory.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace quillary::platform {

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp rewrites the X's in this buffer, so the path is copied only afterwards.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

}  // namespace quillary::platform
