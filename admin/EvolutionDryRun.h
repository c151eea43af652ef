#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "admin/StorePreview.h"

namespace quillary::admin {

/// What `--dry-run` shows of the user's Evolution: its identities of the address, what the
/// update and then "Configure default signatures" would change in each (the signature) and in
/// the reply switch, and the warnings it would log, found by the Evolution store on a copy of
/// its files (mailclient/evolution/EvolutionPreview.h, in the Evolution module).
struct EvolutionDryRun {
    std::string text;             // lines, each ended by a line feed, controls escaped
    nlohmann::ordered_json json;  // the dry run's "evolution" member

    /// The preview for Evolution's configuration folder `configFolder` and `address`, made with
    /// `steps` in `scratch`. Writes nothing outside `scratch`. Never fails: a module that cannot
    /// be loaded, or a store that refuses, is said in the text and the JSON's "problem".
    static EvolutionDryRun make(const std::filesystem::path& configFolder,
                                const std::filesystem::path& scratch, const std::string& address,
                                const PreviewSteps& steps);
};

}  // namespace quillary::admin
