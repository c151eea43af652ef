#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/SignatureDescriptor.h"

namespace quillary::admin {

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
    /// The signature writes of an update, in order (nothing: deleted).
    using Writes = std::vector<std::pair<std::string, std::optional<std::string>>>;

    std::filesystem::path profile;
    std::vector<Identity> update;     // what the update's writes change
    std::vector<Identity> configure;  // what "Configure default signatures" would then change
    std::string problem;              // why it cannot be told; empty when it could
    std::vector<std::string> locks;   // administrators' locks on signature preferences

    /// The preview for `profile` (with the version of `applicationIni`), in the scratch folder
    /// `scratch`: the update removes every signature first when `removesAll` and makes `writes`;
    /// then the default-signature automation for the actions on the identities of `address`,
    /// as the apply dialog's button would. Writes nothing outside `scratch`, logs through the
    /// usual log. Never fails: a store that refuses says so in `problem`.
    static ThunderbirdPreview make(const std::filesystem::path& profile,
                                   const std::filesystem::path& applicationIni,
                                   const std::filesystem::path& scratch, bool removesAll,
                                   const Writes& writes, SignatureAction newAction,
                                   SignatureAction replyAction, std::string_view address);
};

}  // namespace quillary::admin
