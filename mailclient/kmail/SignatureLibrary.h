#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace quillary::mailclient::kmail {

/// The agent's named signatures, which KMail has no place for: one file per name in a folder of
/// the agent's, named by the digest of the name (so any name is safe as a file name) and holding
/// the name, framed, then the content. Each file is replaced whole; a removal is on the disk
/// when it returns.
class SignatureLibrary {
  public:
    /// The signatures in `folder` (which need not exist yet).
    explicit SignatureLibrary(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    /// The content of signature `name`; nothing when there is none. Fails when it cannot be
    /// read, with the file as `where`.
    platform::Result<std::optional<std::string>> read(std::string_view name) const;

    /// Stores `content` as signature `name`, creating the folder. True when the file changed;
    /// false when it already held exactly `content`. Fails with the file as `where`.
    platform::Result<bool> write(std::string_view name, std::string_view content);

    /// Removes signature `name`; a missing one is no failure. Fails with the file as `where`.
    platform::Result<void> remove(std::string_view name);

    /// Removes every signature (other files stay). Fails with the file that cannot be removed.
    platform::Result<void> removeAll();

    /// Every signature's name and content, in no particular order. Fails when the folder or a
    /// file cannot be read (a missing folder holds none).
    platform::Result<std::vector<std::pair<std::string, std::string>>> all() const;

  private:
    std::filesystem::path fileFor(std::string_view name) const;
    // The name and content a signature file holds; nothing when it is not one.
    static std::optional<std::pair<std::string, std::string>> decode(std::string_view bytes);

    std::filesystem::path folder_;
};

}  // namespace quillary::mailclient::kmail
