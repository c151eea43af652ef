#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillary::mailclient::kmail {

/// The version of the installed KMail, as `kmail --version` tells it ("5.22.3 (22.12.3)" for
/// "kmail2 5.22.3 (22.12.3)"), run without a display. The answer is kept in `cacheFile` beside
/// the program's identity (its path, device, inode, size and modification time), so that it is
/// asked again only when KMail is replaced. Empty when KMail is not installed or says nothing
/// usable. An empty `cacheFile`: none is read or kept. Never fails: a cache that cannot be read
/// or written is only not used.
std::string installedKMailVersion(const std::filesystem::path& cacheFile);

/// The version in the first line of `kmail --version`'s output; empty when it holds none.
/// Never fails.
std::string versionFromOutput(std::string_view output);

/// Where installedKMailVersion keeps its answer for the user whose home is `home`:
/// $XDG_CACHE_HOME (when absolute) or `home`/.cache, then "Corvane Quillary Agent/kmail-version".
/// Never fails.
std::filesystem::path versionCacheFile(const std::filesystem::path& home);

}  // namespace quillary::mailclient::kmail
