#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientStore.h"
#include "mailclient/thunderbird/IdentityRecord.h"
#include "mailclient/thunderbird/Profile.h"
#include "mailclient/thunderbird/SignatureFolder.h"

namespace quillary::mailclient::thunderbird {

/// The user's Thunderbird profile as the script object's store. Signatures are HTML files in a
/// folder the agent owns inside the profile, which Thunderbird reads for every compose window.
/// The default signatures point an identity at those files through the agent's block in
/// user.js, applied at Thunderbird's next start, and also through prefs.js while Thunderbird
/// does not run. Changes of two stores on one profile never interleave.
class ThunderbirdStore final : public mailclient::MailClientStore {
  public:
    /// The agent's folder inside the profile.
    static constexpr std::string_view kAgentFolderName = "Corvane Quillary Agent";

    /// The store of the profile in `profile`, with the version read from `applicationIni` of
    /// the installed Thunderbird; `notes` receives the lines the agent's log should show.
    ThunderbirdStore(std::filesystem::path profile, std::filesystem::path applicationIni,
                     Notes notes);

    platform::Result<std::string> version() override;
    platform::Result<std::string> defaultAccount() override;
    platform::Result<std::optional<std::string>> signature(std::string_view name) override;
    platform::Result<void> createSignature(std::string_view name,
                                           std::string_view content) override;
    /// The whole batch under one lock and one change of the profile's files; a signature whose
    /// file cannot be written fails alone, a change that cannot be finished fails them all.
    std::vector<platform::Result<void>> createSignatures(std::span<const Creation> batch) override;
    platform::Result<void> deleteSignature(std::string_view name) override;
    platform::Result<void> deleteSignatures() override;
    platform::Result<void> applyDefaults(std::string_view account,
                                         std::optional<std::string_view> newMessage,
                                         std::optional<std::string_view> reply) override;
    /// The digests of the agent's signature files as they are now (read without the lock: each
    /// file is replaced whole).
    /// Also puts the profile in order first, as any change does (identities that went or changed
    /// their address are let go, a block a restarted Thunderbird has read goes); writes nothing
    /// when nothing is out of order.
    platform::Result<std::vector<StoredDigest>> signatureDigests() override;

    /// The folder the agent owns inside the profile.
    std::filesystem::path agentFolder() const { return profile_.folder() / kAgentFolderName; }

  private:
    class Change;

    Profile profile_;
    std::filesystem::path applicationIni_;
    Notes notes_;
    SignatureFolder signatures_;
    IdentityRecords records_;
};

}  // namespace quillary::mailclient::thunderbird
