#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientStore.h"
#include "mailclient/common/IniFile.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/SignatureLibrary.h"

namespace quillary::mailclient::kmail {

/// The user's KMail as the script object's store. KMail has one inline signature per identity
/// and no library of named ones: the agent keeps its named signatures in a folder of its own and
/// writes the new-message signature into each identity with the account's address, keeping the
/// identity's own signature keys to give back. The identities file is changed as KConfig changes
/// it (its lock, a temporary file renamed over it, only the agent's keys touched), and a running
/// KMail is told on the session bus. Changes of two stores never interleave.
class KMailStore final : public mailclient::MailClientStore {
  public:
    /// The store of the KMail whose configuration folder is `configFolder` (see
    /// kdeConfigFolder()), with KMail's version cached in `versionCache`; `notes` receives the
    /// lines the agent's log should show.
    KMailStore(std::filesystem::path configFolder, std::filesystem::path versionCache, Notes notes);

    platform::Result<std::string> version() override;
    platform::Result<std::string> defaultAccount() override;
    platform::Result<std::optional<std::string>> signature(std::string_view name) override;
    platform::Result<void> createSignature(std::string_view name,
                                           std::string_view content) override;
    platform::Result<void> deleteSignature(std::string_view name) override;
    platform::Result<void> deleteSignatures() override;
    platform::Result<void> applyDefaults(std::string_view account,
                                         std::optional<std::string_view> newMessage,
                                         std::optional<std::string_view> reply) override;
    /// The digests of the agent's named signatures as they are now.
    platform::Result<std::vector<StoredDigest>> signatureDigests() override;

    /// The folder the agent keeps its signatures, its record and its lock in.
    std::filesystem::path agentFolder() const { return agentFolderIn(configFolder_); }
    /// KMail's identities file.
    std::filesystem::path identities() const;

  private:
    class Change;

    // Whether a change of a key an administrator locked fails (KMail would keep the locked
    // value), or is written all the same (giving the user's own value back).
    enum class Locks { fail, ignore };

    // Changes the identities file under KConfig's lock as `edit` changes it (read afresh under
    // the lock), then tells a running KMail. Writes nothing when nothing changed, or when
    // `locks` fails a change of a locked key (but for the identities `edit` put in `released`,
    // which get their own keys back).
    platform::Result<void> editIdentities(const std::function<void(common::IniFile&)>& edit,
                                          Locks locks, const std::set<std::string>& released = {});
    // Fails, naming the key, when `after` changes one of the agent's keys of an identity (not
    // one of `released`) that KConfig keeps on another value in `before` (the user's file
    // `file`) or the system's files.
    static platform::Result<void> checkImmutable(const std::filesystem::path& file,
                                                 const common::IniFile& before,
                                                 const common::IniFile& after,
                                                 const std::set<std::string>& released);

    std::filesystem::path configFolder_;
    std::filesystem::path versionCache_;
    Notes notes_;
    SignatureLibrary signatures_;
};

}  // namespace quillary::mailclient::kmail
