#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientStore.h"

namespace quillary::mailclient::evolution {

/// What an update (and then "Configure default signatures") would do to the user's Evolution
/// (previewEvolution() in the Evolution module finds it): the identities of the address, their
/// signatures and the reply switch before and after, and the warnings it would log.
struct EvolutionPreview {
    /// One identity of the address: the signature it has before and after (a signature's name,
    /// or "none").
    struct Identity {
        std::string uid;
        std::string address;
        std::string before;
        std::string after;
    };
    /// A step made on the copy's store; returns why it failed, empty when it did not.
    using Step = std::function<std::string(MailClientStore& store)>;

    std::filesystem::path configFolder;
    std::string version;  // Evolution's, as `evolution --version` tells; empty: unknown
    std::vector<Identity> identities;  // of the address, as they are
    std::vector<Identity> update;      // those the update's writes change
    std::vector<Identity> configure;   // those "Configure default signatures" then changes
    /// Evolution's switch "Include signature in new messages only" before and after both steps;
    /// nothing when Evolution's settings are not installed.
    std::optional<bool> replySwitchBefore;
    std::optional<bool> replySwitchAfter;
    std::vector<std::string> warnings;  // the "Warning: " lines the store would log
    std::string problem;                // why it cannot be told; empty when it could

    /// The preview of the Evolution whose configuration folder is `configFolder`, made with
    /// `steps` in `scratch` by the Evolution module (which maps GLib for it, as the script
    /// object does for the store). Writes nothing outside `scratch`. Never fails: a module that
    /// cannot be loaded, or a store that refuses, is said in `problem`.
    static EvolutionPreview make(const std::filesystem::path& configFolder,
                                 const std::filesystem::path& scratch, const PreviewSteps& steps);

    /// The preview as the dry run shows it, in text and JSON, for the identities of `address`.
    /// Never fails.
    ClientPreview shown(std::string_view address) const;
};

}  // namespace quillary::mailclient::evolution
