#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/SignatureDescriptor.h"

namespace quillary {
namespace platform {
class UserDefaults;
}

/// The apply dialog's offer that the user has not answered yet (what its button would apply, and
/// for which address), kept in the user defaults so that a restart, which closes the dialog, does
/// not lose it: the restarted agent offers it again.
struct PendingApply {
    /// The user-defaults key; an empty dictionary there means none is pending.
    static constexpr std::string_view kKey = "pendingApplySignatures";

    SignatureAction newMessage = SignatureAction::undefined;
    SignatureAction reply = SignatureAction::undefined;
    std::string address;

    /// The offer kept in `defaults`; nothing when none is, or the value is not one.
    static std::optional<PendingApply> read(platform::UserDefaults& defaults);
    /// Keeps `pending`; false when the user defaults cannot be written.
    static bool store(platform::UserDefaults& defaults, const PendingApply& pending);
    /// Forgets the offer (the user answered it); false when the user defaults cannot be written.
    static bool clear(platform::UserDefaults& defaults);
};

}  // namespace quillary
