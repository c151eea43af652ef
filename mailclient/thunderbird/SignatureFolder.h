#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::thunderbird {

/// A file-name stem for signature `name`, reversible and safe on every file system: a-z, 0-9
/// and "-" stand as they are, an upper-case letter becomes "^" and its lower-case form, a blank
/// "+", any other byte "_" and two hex digits; the empty name is "_". Only lower-case letters
/// remain, so names that differ in case stay apart where the file system ignores case. Never
/// fails; the stem may be longer than a file name can be (see SignatureFolder).
std::string encodeSignatureName(std::string_view name);

/// The name an encoded stem stands for; nothing when `stem` is no such encoding.
std::optional<std::string> decodeSignatureName(std::string_view stem);

/// The agent's signature files: one HTML file per signature name, named by its encoding. A name
/// whose encoding does not fit in a file name gets a shortened stem ending in "~" and a hash,
/// and a ".name" file beside it holds the full name.
class SignatureFolder {
  public:
    /// The signatures in `folder` (which need not exist yet).
    explicit SignatureFolder(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    /// The file that holds signature `name`, or would hold it. Fails when the folder cannot be
    /// read, or when every slot of a long name's hash is taken by other names.
    platform::Result<std::filesystem::path> fileFor(std::string_view name) const;

    /// The content of signature `name`; nothing when there is none. Fails when it cannot be
    /// read.
    platform::Result<std::optional<std::string>> read(std::string_view name) const;

    /// Stores `content` as signature `name` (a reader sees the old or the new file, never a part
    /// of one), creating the folder. True when the file changed; false when it already held
    /// exactly `content`. Fails with the file as `where`.
    platform::Result<bool> write(std::string_view name, std::string_view content);

    /// Removes signature `name`, on the disk when it returns; a missing one is no failure.
    platform::Result<void> remove(std::string_view name);

    /// Removes every signature file (other files in the folder stay), on the disk when it
    /// returns.
    platform::Result<void> removeAll();

    /// The names of the signatures in the folder, in no particular order. Fails when the folder
    /// cannot be read (a missing folder holds none).
    platform::Result<std::vector<std::string>> names() const;

  private:
    // Flushes the folder after a removal.
    platform::Result<void> durablyRemoved() const;

    std::filesystem::path folder_;
};

}  // namespace quillary::thunderbird
