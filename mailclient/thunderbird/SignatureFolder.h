#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::mailclient::thunderbird {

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
/// and a ".name" file beside it holds the full name. A signature can be retired instead of
/// removed: it reads as absent, but its file stays (a running Thunderbird may still point at it)
/// until removeRetired(). Writes replace files at once but reach the disk together, at flush().
class SignatureFolder {
  public:
    /// The signatures in `folder` (which need not exist yet).
    explicit SignatureFolder(std::filesystem::path folder);
    /// Flushes what is still unflushed (see flush()).
    ~SignatureFolder();
    SignatureFolder(const SignatureFolder&) = delete;
    SignatureFolder& operator=(const SignatureFolder&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    /// The file that holds signature `name`, or would hold it. Fails when the folder cannot be
    /// read, or when every slot of a long name's hash is taken by other names.
    platform::Result<std::filesystem::path> fileFor(std::string_view name) const;

    /// The content of signature `name`; nothing when there is none or it is retired. Fails
    /// when it cannot be read.
    platform::Result<std::optional<std::string>> read(std::string_view name) const;

    /// Stores `content` as signature `name` (a reader sees the old or the new file, never a part
    /// of one; a process killed after the call loses nothing, a power cut before flush() may),
    /// creating the folder; a retired signature of the name is in force again. True when the
    /// file changed; false when it already held exactly `content`. Fails with the file as
    /// `where`.
    platform::Result<bool> write(std::string_view name, std::string_view content);

    /// Removes signature `name`, or only retires it when `retire`; a missing one is no failure.
    /// What it changed is on the disk when it returns.
    platform::Result<void> remove(std::string_view name, bool retire = false);

    /// Removes every signature file (other files in the folder stay), or retires them all when
    /// `retire`; on the disk when it returns.
    platform::Result<void> removeAll(bool retire = false);

    /// Removes what writers killed before their rename left in the folder (`NAME.html~XXXXXX`).
    /// Call it under the profile's change lock. Never fails: what cannot be removed stays.
    void removeStaleTemporaries() const;

    /// Removes the files of the retired signatures. Fails with the file that cannot be removed.
    platform::Result<void> removeRetired();

    /// The names of the signatures in the folder (retired ones not), in no particular order.
    /// Fails when the folder cannot be read (a missing folder holds none).
    platform::Result<std::vector<std::string>> names() const;

    /// Brings every file written since the last flush to the disk, with one flush of the folder's
    /// file system (none when nothing was written). Fails with the folder when it cannot.
    platform::Result<void> flush();

  private:
    // The file names of the retired signatures (their .html files).
    platform::Result<std::vector<std::string>> retired() const;
    platform::Result<void> saveRetired(const std::vector<std::string>& files);
    platform::Result<bool> isRetired(const std::filesystem::path& file) const;
    platform::Result<void> unretire(const std::filesystem::path& file);
    static platform::Result<void> removeFile(const std::filesystem::path& file);
    // Flushes the folder after a removal or a change of the retired list.
    platform::Result<void> durablyRemoved() const;

    std::filesystem::path folder_;
    bool unflushed_ = false;  // written since the last flush
};

}  // namespace quillary::mailclient::thunderbird
