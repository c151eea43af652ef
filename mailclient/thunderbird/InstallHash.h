#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillary::mailclient::thunderbird {

/// CityHash64 (CityHash version 1) of `bytes`. Never fails.
std::uint64_t cityHash64(std::string_view bytes);

/// The name Thunderbird gives the installation in `folder` (the folder of its real program, as
/// Thunderbird sees it) in the [Install…] sections of profiles.ini and installs.ini: CityHash64
/// of the folder's path without a trailing separator, as UTF-16LE, in upper-case hexadecimal
/// without leading zeros ("/usr/lib/thunderbird" gives "FDC34C9F024745EB"). Bytes that are not
/// UTF-8 count as one character each. Never fails.
std::string installHash(const std::filesystem::path& folder);

}  // namespace quillary::mailclient::thunderbird
