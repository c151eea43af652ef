/*
 * Keeps one unanswered offer as a dictionary of three strings under a single user-defaults key.
 * Storing and reading both spell an action with toString, so changing one of those texts makes an
 * offer stored earlier read as none.
 */
#include "agent/PendingApply.h"

#include "platform/UserDefaults.h"

namespace quillary {

namespace {
// An action left out here could still be stored, but would read back as no offer.
constexpr SignatureAction kActions[] = {SignatureAction::undefined, SignatureAction::change,
                                        SignatureAction::clear, SignatureAction::dontchange};

std::optional<SignatureAction> actionNamed(const platform::PlistValue::Dict& dict,
                                           std::string_view key) {
    const auto found = dict.find(key);
    if (found == dict.end()) return std::nullopt;
    const auto* name = found->second.get<std::string>();
    if (name == nullptr) return std::nullopt;
    for (const SignatureAction action : kActions)
        if (*name == toString(action)) return action;
    return std::nullopt;
}
}  // namespace

std::optional<PendingApply> PendingApply::read(platform::UserDefaults& defaults) {
    // dict points into this value, so stored has to outlive it.
    const auto stored = defaults.objectForKey(kKey);
    const auto* dict = stored ? stored->get<platform::PlistValue::Dict>() : nullptr;
    if (dict == nullptr || dict->empty()) return std::nullopt;
    const auto newMessage = actionNamed(*dict, "new");
    const auto reply = actionNamed(*dict, "reply");
    const auto address = dict->find("address");
    // One bad entry drops the whole offer: a valid "new" beside a number under "reply" gives
    // nothing. An empty address string still passes.
    if (!newMessage || !reply || address == dict->end() ||
        address->second.get<std::string>() == nullptr)
        return std::nullopt;
    return PendingApply{*newMessage, *reply, *address->second.get<std::string>()};
}

bool PendingApply::store(platform::UserDefaults& defaults, const PendingApply& pending) {
    // Replaces the whole dictionary, so a newer offer never mixes with an older one.
    return defaults.setObject(kKey, platform::PlistValue::Dict{
                                        {"new", platform::PlistValue(toString(pending.newMessage))},
                                        {"reply", platform::PlistValue(toString(pending.reply))},
                                        {"address", platform::PlistValue(pending.address)}});
}

bool PendingApply::clear(platform::UserDefaults& defaults) {
    return defaults.setObject(kKey, platform::PlistValue::Dict{});
}

}  // namespace quillary
