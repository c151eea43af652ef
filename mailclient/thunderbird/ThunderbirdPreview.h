#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mailclient/ClientReport.h"

namespace quillary::mailclient::thunderbird {

/// What a dry run would do to the preferences of a Thunderbird profile's identities: found by
/// making the same changes with the real Thunderbird store on a scratch copy of the profile's
/// preference files and the agent's folder.
struct ThunderbirdPreview {
    /// One signature preference of an identity, its value as Thunderbird would start with it
    /// (user_pref's value text; nothing: unset).
    struct Pref {
        std::string name;  // mail.identity.<identity>.<pref>
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    struct Identity {
        std::string identity;
        std::string address;
        std::vector<Pref> changes;
    };

    std::filesystem::path profile;
    std::vector<Identity> update;     // what the update's writes change
    std::vector<Identity> configure;  // what "Configure default signatures" would then change
    std::string problem;              // why it cannot be told; empty when it could
    bool updateFails = false;         // the update's own steps fail, for `problem`
    bool configureFails = false;      // "Configure default signatures" fails, for `problem`
    std::vector<std::string> locks;   // administrators' locks on signature preferences

    /// The preview for `profile` (with the version of `applicationIni`), in the scratch folder
    /// `scratch`: the update's steps, then "Configure default signatures", on the real store
    /// over a copy. Writes nothing outside `scratch`. Never fails: a store that refuses says so
    /// in `problem`.
    static ThunderbirdPreview make(const std::filesystem::path& profile,
                                   const std::filesystem::path& applicationIni,
                                   const std::filesystem::path& scratch, const PreviewSteps& steps);

    /// The preview as the dry run shows it, in text and JSON. Never fails.
    ClientPreview shown() const;
};

}  // namespace quillary::mailclient::thunderbird
