/*
 * Finds out what an update would do to a profile's signature preferences by letting it happen to a
 * copy. make copies the preference files and the agent's folder into the scratch folder, runs the
 * caller's two steps on a ThunderbirdStore over that copy, and reads the preferences after each
 * step. differences compares neighbouring states, so the second list holds only what the second
 * step adds to the first. shown then turns the result into text and JSON. The steps must run in
 * this order on the same store, because the second works on what the first left in the copy.
 */
#include "mailclient/thunderbird/ThunderbirdPreview.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "mailclient/thunderbird/IdentityRecord.h"
#include "mailclient/thunderbird/PrefLocks.h"
#include "mailclient/thunderbird/Profile.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "platform/Text.h"

namespace quillary::mailclient::thunderbird {

namespace {

using Json = nlohmann::ordered_json;

// The branch is chosen at compile time, as std::to_string would not compile for a string. Only
// strings get quotes, so the number 0 gives 0 and the string 0 gives "0"; differences compares
// these texts, and the quotes keep a change of type visible.
std::string valueText(const PrefValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int32_t>)
                return std::to_string(v);
            else
                return "\"" + v + "\"";
        },
        value);
}

// The identity of a signature preference's name; empty for any other preference.
std::string identityOf(std::string_view name) {
    // For mail.identity.id1.sig_file the rest is id1.sig_file, the dot is at 3, and the result is
    // id1 if kSignaturePrefs lists sig_file. The part after the first dot must match a listed name
    // whole.
    constexpr std::string_view kPrefix = "mail.identity.";
    if (!name.starts_with(kPrefix)) return {};
    const auto rest = name.substr(kPrefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return {};
    const auto pref = rest.substr(dot + 1);
    const auto& known = kSignaturePrefs;
    if (std::find(std::begin(known), std::end(known), pref) == std::end(known)) return {};
    return std::string(rest.substr(0, dot));
}

// The signature preferences that differ, by identity; the copy's paths read as the profile's.
std::vector<ThunderbirdPreview::Identity> differences(const PrefMap& before, const PrefMap& after,
                                                      const std::string& copy,
                                                      const std::string& real) {
    // Names come from both maps, so a preference that was only added or only removed is found too.
    // The set drops duplicates and sorts, which the grouping below relies on.
    std::set<std::string, std::less<>> names;
    for (const auto* prefs : {&before, &after})
        for (const auto& [name, value] : *prefs)
            if (!identityOf(name).empty()) names.insert(name);
    std::vector<ThunderbirdPreview::Identity> result;
    for (const std::string& name : names) {
        // An absent preference is nullopt, not an empty text, so setting one to an empty string
        // still counts as a change.
        const auto text = [&](const PrefMap& prefs) -> std::optional<std::string> {
            auto found = prefs.find(name);
            if (found == prefs.end()) return std::nullopt;
            std::string value = valueText(found->second);
            // With the copy in /tmp/s/profile, a signature file set to /tmp/s/profile/a.html reads
            // as a.html in the real profile. Without this, a file set again at the same place
            // would look like a change.
            for (auto at = value.find(copy); at != std::string::npos; at = value.find(copy, at))
                value.replace(at, copy.size(), real);
            return value;
        };
        ThunderbirdPreview::Pref pref{name, text(before), text(after)};
        if (pref.before == pref.after) continue;
        const std::string identity = identityOf(name);
        // The names of one identity share the prefix up to its dot, so they are adjacent in sorted
        // order and comparing with the last entry is enough. The entry is made at the first real
        // difference, so no identity is listed without changes.
        if (result.empty() || result.back().identity != identity)
            result.push_back({identity, identityAddress(after, identity), {}});
        result.back().changes.push_back(std::move(pref));
    }
    return result;
}

// A string value carries its own quotes from valueText, so the bare (unset) cannot be mistaken for
// one.
std::string valueOrUnset(const std::optional<std::string>& value) {
    return value ? platform::escapeControls(*value) : "(unset)";
}

std::string identitiesText(std::string_view heading,
                           const std::vector<ThunderbirdPreview::Identity>& identities) {
    std::string out = std::string(heading) + (identities.empty() ? " none\n" : "\n");
    for (const auto& identity : identities) {
        out += "  " + platform::escapeControls(identity.identity) + " (" +
               platform::escapeControls(identity.address) + "):\n";
        for (const auto& pref : identity.changes)
            out += "    " + platform::escapeControls(pref.name) + ": " + valueOrUnset(pref.before) +
                   " -> " + valueOrUnset(pref.after) + "\n";
    }
    return out;
}

// Values stay the texts of valueText, so a boolean appears as the string true or false; an unset
// preference is null.
Json identitiesJson(const std::vector<ThunderbirdPreview::Identity>& identities) {
    Json list = Json::array();
    const auto value = [](const std::optional<std::string>& v) {
        return v ? Json(*v) : Json(nullptr);
    };
    for (const auto& identity : identities) {
        Json changes = Json::array();
        for (const auto& pref : identity.changes)
            changes.push_back({{"pref", pref.name},
                               {"before", value(pref.before)},
                               {"after", value(pref.after)}});
        list.push_back({{"identity", identity.identity},
                        {"address", identity.address},
                        {"changes", std::move(changes)}});
    }
    return list;
}

}  // namespace

ThunderbirdPreview ThunderbirdPreview::make(const std::filesystem::path& profile,
                                            const std::filesystem::path& applicationIni,
                                            const std::filesystem::path& scratch,
                                            const PreviewSteps& steps) {
    ThunderbirdPreview preview;
    preview.profile = profile;
    for (const auto& lock : signatureLocks(applicationIni.parent_path()))
        preview.locks.push_back(lockText(lock));
    const Profile real(profile);
    const auto copy = scratch / "profile";
    std::error_code error;
    std::filesystem::create_directories(copy, error);
    // The preference files and the agent's own folder are all the store reads; no .parentlock,
    // so the copy's prefs.js is written as well, which makes no difference to what starts.
    for (const char* file : {"prefs.js", "user.js"})
        if (std::filesystem::exists(profile / file, error))
            std::filesystem::copy_file(profile / file, copy / file, error);
    // The store loads its identity records and signature files from this folder, so they decide
    // what the steps write. A profile without the folder is previewed without it.
    const auto agentFolder = profile / ThunderbirdStore::kAgentFolderName;
    if (std::filesystem::exists(agentFolder, error))
        std::filesystem::copy(agentFolder, copy / ThunderbirdStore::kAgentFolderName,
                              std::filesystem::copy_options::recursive, error);
    if (error) {
        preview.problem = "cannot copy the profile's files: " + error.message();
        return preview;
    }
    auto before = real.readPrefs();
    if (!before) {
        preview.problem = before.error().describe();
        return preview;
    }

    ThunderbirdStore store(copy, applicationIni, [](std::string_view) {});
    const Profile copied(copy);
    preview.problem = steps.update(store);
    // Set before the read below can put its own text in problem, so the flag stands only for the
    // update's steps. The preview goes on after such a failure and compares what was written until
    // then.
    preview.updateFails = !preview.problem.empty();
    auto updated = copied.readPrefs();
    if (!updated) {
        preview.problem = updated.error().describe();
        return preview;
    }
    preview.update = differences(*before, *updated, copy.string(), profile.string());
    // Measured from the state after the update, not from the start. A failure here is recorded
    // only when the update had none, so the first failure is the one shown and the two flags are
    // never both set.
    if (const std::string why = steps.configure(store); why.empty()) {
        if (auto configured = copied.readPrefs())
            preview.configure = differences(*updated, *configured, copy.string(), profile.string());
    } else if (preview.problem.empty()) {
        preview.problem = why;
        preview.configureFails = true;
    }
    return preview;
}

// The text passes names, values and paths through escapeControls; the JSON holds them as they are.
ClientPreview ThunderbirdPreview::shown() const {
    ClientPreview shown;
    shown.problem = problem;
    shown.updateFails = updateFails;
    shown.text = "Thunderbird profile: " + platform::escapeControls(profile.string()) + "\n";
    const std::string why = platform::escapeControls(problem);
    // The last branch is left with problems that neither flag claims, such as a failed copy of the
    // profile's files.
    if (updateFails)
        shown.text += "  the update would fail: " + why + "\n";
    else if (configureFails)
        shown.text += "  \u201CConfigure default signatures\u201D would fail: " + why + "\n";
    else if (!problem.empty())
        shown.text += "  cannot tell every preference: " + why + "\n";
    for (const std::string& lock : locks)
        shown.text += "  locked by an administrator: " + platform::escapeControls(lock) + "\n";
    shown.text += identitiesText("Preferences the update would change:", update);
    shown.text += identitiesText(
        "Preferences \u201C"
        "Configure default signatures\u201D would then change:",
        configure);
    shown.json = {{"profile", profile.string()},
                  {"problem", problem.empty() ? Json(nullptr) : Json(problem)},
                  {"locks", locks},
                  {"update", identitiesJson(update)},
                  {"configure", identitiesJson(configure)}};
    return shown;
}

}  // namespace quillary::mailclient::thunderbird
