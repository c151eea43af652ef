#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillary::platform {

/// Reads a whole file, refusing one larger than `limit` bytes. Fails with the file as `where`.
Result<std::string> readWholeFile(const std::filesystem::path& file,
                                  std::size_t limit = std::size_t{64} << 20);

/// Creates `folder` and every missing folder above it with mode 0700 (less the umask), as the
/// XDG base-directory rules ask; folders that exist keep their mode. Fails with the first
/// folder that cannot be made as `where`.
Result<void> createPrivateDirectories(const std::filesystem::path& folder);

/// How far a replacement must have reached the disk before writeFileAtomically returns.
enum class Durability {
    flushed,      // the new content is on the disk before it replaces the old
    replacedOnly  // readers never see a torn file, but a power cut may bring the old one back
};

/// Writes `bytes` to `file` through a temporary file in the same folder, then renames it over
/// the old one: a reader sees the old or the new content, never a torn file. The folder must
/// exist. Fails with the file as `where`, leaving any old file untouched.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                 Durability durability = Durability::flushed);

}  // namespace quillary::platform
