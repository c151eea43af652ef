#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "mailclient/common/IniFile.h"
#include "mailclient/evolution/EvolutionSources.h"

namespace quillary::mailclient::evolution {

/// Evolution's sources as files, for a session without a bus: `<UID>.source` key files in
/// `sources/` and signature contents in `signatures/<UID>` of Evolution's configuration folder.
/// The registry reads them when it next starts; it must not be running meanwhile, since it
/// owns the files while it runs. As the registry does, it skips a source file it cannot take
/// (unreadable, not a key file, not a regular file, a link, a folder), with a warning naming
/// it. What it writes reaches the disk at flush(), at the latest when the object goes.
class SourceFolder final : public EvolutionSources {
  public:
    /// Where a skipped file is told of: one "Warning: " line each, once per object.
    using Warn = std::function<void(const std::string& line)>;

    /// The files under `configFolder` (see configFolder()).
    SourceFolder(std::filesystem::path configFolder, Warn warn);
    ~SourceFolder() override;

    platform::Result<bool> hasSource(std::string_view uid) override;
    platform::Result<std::vector<MailIdentity>> identities() override;
    /// The identity named by the data server's default-mail-identity setting, else the one of
    /// the default-mail-account, else the first by name.
    platform::Result<std::string> defaultAddress() override;
    platform::Result<std::vector<SignatureSource>> signatures() override;
    platform::Result<std::optional<std::string>> signature(std::string_view uid) override;
    platform::Result<void> writeSignature(std::string_view uid, std::string_view displayName,
                                          std::string_view content) override;
    platform::Result<void> removeSignature(std::string_view uid) override;
    /// Rewrites the identity's file only while it is still what was read: a change another
    /// program made meanwhile is read again and kept.
    platform::Result<void> pointIdentity(std::string_view identityUid,
                                         std::string_view signatureUid) override;
    /// One flush of the file system for every file written since the last one.
    platform::Result<void> flush() override;

    /// The source file of `uid`.
    std::filesystem::path sourceFile(std::string_view uid) const;
    /// The content file of signature `uid`.
    std::filesystem::path contentFile(std::string_view uid) const;

  private:
    // A source file as last read, known by what stat() tells of it.
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;  // ns
        long long changed = 0;   // ns
        common::IniFile keys;
        std::string displayName;
    };
    // Every readable source file that holds `group`, ordered by display name and identifier;
    // a file unchanged since the last look is not read again.
    platform::Result<std::vector<std::pair<std::string, const Entry*>>> sourcesWith(
        std::string_view group);
    void skip(const std::filesystem::path& file, std::string_view why);

    std::filesystem::path folder_;
    Warn warn_;
    std::map<std::string, Entry, std::less<>> entries_;  // by identifier
    std::set<std::string, std::less<>> skipped_;         // files warned of
    bool unflushed_ = false;
};

}  // namespace quillary::mailclient::evolution
