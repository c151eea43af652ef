#pragma once

#include <filesystem>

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

}  // namespace quillary::platform
