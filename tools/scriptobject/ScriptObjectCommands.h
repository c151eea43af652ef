#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::scriptobject {

/// Where the mail store is: $QUILLARY_MAILSTORE when set and not empty, else
/// $HOME/Library/Application Support/Corvane/<CFBundleName>/MailStore.plist, the bundle name read
/// from `executableFolder`/Info.plist or else from $QUILLARY_BUNDLE/Info.plist. Fails when
/// neither names the bundle.
std::expected<std::filesystem::path, std::string> mailStorePath(
    const std::filesystem::path& executableFolder);

/// Answers one selector on the store at `store`: reads it, changes it (rewriting the file only
/// when something changed) and returns the result text. Fails with a readable text on an unknown
/// selector, the wrong number of arguments, or a store that cannot be read or written; the
/// file is then left as it was.
std::expected<std::string, std::string> runSelector(const std::filesystem::path& store,
                                                    std::string_view selector,
                                                    const std::vector<std::string>& arguments);

}  // namespace quillary::scriptobject
