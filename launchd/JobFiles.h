#pragma once

// The file-system side of launch control: job files are read without ever blocking on what is
// not a regular file, written through symbolic links, and named by one path component.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "launchd/LaunchError.h"

namespace quillary::launchd::jobfiles {

/// The bytes of the regular file `file` (a link is followed), at most 64 MiB. A FIFO, device,
/// socket or folder is refused without blocking. Fails with a fileSystem error at `file`.
std::expected<std::string, LaunchError> readRegularFile(const std::filesystem::path& file);

/// The path that writing `file` should replace: `file` itself, or the target its chain of
/// symbolic links ends at (which need not exist yet). Fails with a fileSystem error on a loop.
std::expected<std::filesystem::path, LaunchError> writeTarget(const std::filesystem::path& file);

/// `name` when it is one path component (not empty, no "/", not "." or "..", no NUL), else a
/// `name` error, so that a label or file name can never lead out of the LaunchAgents folder.
std::expected<std::string_view, LaunchError> checkedFileName(std::string_view name);

/// A fileSystem error at `where`: "where: what".
LaunchError fileSystemError(const std::filesystem::path& where, std::string_view what);

}  // namespace quillary::launchd::jobfiles
