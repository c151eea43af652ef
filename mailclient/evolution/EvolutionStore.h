#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mailclient/MailClientStore.h"
#include "mailclient/evolution/EvolutionSources.h"

namespace quillary::mailclient::evolution {

/// The user's Evolution as the script object's store. The agent's signatures are signature
/// sources of its own, with identifiers derived from their names, so it never touches one the
/// user made; the default signatures point the identities with the account's address at them
/// and keep each identity's own choice to give back. Changes go through the data server's
/// registry on the session bus, or, without a bus and with no registry running for the user,
/// into the files the registry reads at its start. One connection to the registry (or one look
/// at the files, read again only where they changed) serves the store's whole life, and
/// whether a registry runs is asked once. Changes of two stores never interleave.
class EvolutionStore final : public mailclient::MailClientStore {
  public:
    /// The agent's folder inside Evolution's configuration folder.
    static constexpr std::string_view kAgentFolderName = "Corvane Quillary Agent";
    /// How the identifiers of the agent's signature sources begin.
    static constexpr std::string_view kUidPrefix = "corvane-quillary-";
    /// The most characters of a signature's name that Evolution shows (its composer grows with
    /// the name); a longer one is shortened there, and its full name kept in the agent's record.
    static constexpr std::size_t kDisplayNameLength = 64;

    /// How the store reaches Evolution.
    enum class Mode {
        live,     // the registry on the session bus, or without one the files
        preview,  // a copy of the files, Evolution's settings changed only in the store's memory
    };

    /// The store of the Evolution whose configuration folder is `configFolder` (see
    /// configFolder()); `notes` receives the lines the agent's log should show.
    EvolutionStore(std::filesystem::path configFolder, Notes notes, Mode mode = Mode::live);
    /// Puts the files it wrote without a bus on the disk.
    ~EvolutionStore() override;

    /// Evolution's version, as `evolution --version` tells it; asked once per program (its
    /// path, size, times and inode), the answer kept in the agent's folder while it exists.
    platform::Result<std::string> version() override;
    platform::Result<std::string> defaultAccount() override;
    platform::Result<std::optional<std::string>> signature(std::string_view name) override;
    platform::Result<void> createSignature(std::string_view name,
                                           std::string_view content) override;
    /// The whole batch under one lock and one change, as createSignature makes each.
    std::vector<platform::Result<void>> createSignatures(std::span<const Creation> batch) override;
    platform::Result<void> deleteSignature(std::string_view name) override;
    platform::Result<void> deleteSignatures() override;
    platform::Result<void> applyDefaults(std::string_view account,
                                         std::optional<std::string_view> newMessage,
                                         std::optional<std::string_view> reply) override;
    /// The digests of the agent's signature sources whose names it knows.
    platform::Result<std::vector<StoredDigest>> signatureDigests() override;

    /// The identifier of the agent's signature source for `name`: the prefix and the name's
    /// SHA-1 in hex. Never fails.
    static std::string signatureUid(std::string_view name);
    /// What Evolution shows for the signature `name`: the name as valid UTF-8, shortened to
    /// kDisplayNameLength characters with an ellipsis. Never fails.
    static std::string displayName(std::string_view name);
    /// The folder the agent keeps its lock and its record in.
    std::filesystem::path agentFolder() const { return configFolder_ / kAgentFolderName; }
    /// Evolution's one switch for replies and forwards (true: none get the signature), as the
    /// store has it; nothing when Evolution's settings are not installed. Never fails.
    std::optional<bool> replySwitch() const;

  private:
    class Change;

    bool replySwitchIsSet() const;
    // Sets the switch, or with nothing removes the user's value.
    platform::Result<void> setReplySwitch(std::optional<bool> value);

    // The way to the sources this session allows, opened at the first call. Fails when a
    // registry runs that cannot be reached, or the bus's registry cannot be reached.
    platform::Result<EvolutionSources*> sources();

    std::filesystem::path configFolder_;
    Notes notes_;
    Mode mode_;
    std::optional<std::optional<bool>> previewSwitch_;  // preview: the switch as changed
    std::unique_ptr<EvolutionSources> sources_;
    bool sessionBus_ = false;             // how sources() reached them
    std::optional<bool> registryRuns_;    // without a bus: one runs for the folder
    std::optional<std::string> version_;  // as asked once
    std::string unkeptVersion_;           // its cache file's text, until the folder is made
    bool plainTextWarned_ = false;        // the composer-mode warning is given once
};

}  // namespace quillary::mailclient::evolution
