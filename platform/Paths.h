#pragma once

#include <filesystem>
#include <vector>

namespace quillary::platform {

/// The user's home: $HOME, else the password database's entry, else "/". Never fails.
std::filesystem::path homeDirectory();

/// The user's Library: home + "/Library" on every platform. Not created.
std::filesystem::path userLibraryDirectory();

/// The user's Application Support folder: the user's Library + "/Application Support". Not created.
std::filesystem::path applicationSupportDirectory();

/// The machine-wide Library: $QUILLARY_MACHINE_LIBRARY when set and not empty, else "/Library"
/// on macOS and "/etc" on Linux.
std::filesystem::path machineLibraryDirectory();

/// The system's configuration folders: the absolute ones of $XDG_CONFIG_DIRS (/etc/xdg when it
/// is unset or empty), the most important first. Never fails.
std::vector<std::filesystem::path> systemConfigDirectories();

}  // namespace quillary::platform
