/*
 * Gets the dry run's preview of Evolution from a separately loaded module and renders it as text
 * and JSON. make() loads the module, has its entry fill the preview and then adds the version;
 * shown() only reads the finished object, so it can be called repeatedly. A failure travels as
 * data in `problem`, and the rest is still shown with whatever was found. The helpers above them
 * render the lists of identities, which share one type for the present state and for changes.
 */
#include "mailclient/evolution/EvolutionPreview.h"

#include "mailclient/MailClientRow.h"
#include "mailclient/evolution/EvolutionFolders.h"
#include "platform/Module.h"
#include "platform/Text.h"

namespace quillary::mailclient::evolution {

namespace {

using Json = nlohmann::ordered_json;
// quillary_evolution_preview in EvolutionModule.cpp.
using Entry = void (*)(const std::filesystem::path*, const std::filesystem::path*,
                       const std::string*, const EvolutionPreview::Step*,
                       const EvolutionPreview::Step*, EvolutionPreview*);

constexpr std::string_view kSwitch = "\u201CInclude signature in new messages only\u201D";

// Without `change`, `before` stands for the present signature and `after` is left out. With it the
// line ends like "signature none -> Work". Values pass through escapeControls, as they come from
// outside and must not disturb the report's lines.
std::string identityLine(const EvolutionPreview::Identity& identity, bool change) {
    using platform::escapeControls;
    std::string line = "  " + escapeControls(identity.uid) + " (" +
                       escapeControls(identity.address) + "): signature " +
                       escapeControls(identity.before);
    if (change) line += " -> " + escapeControls(identity.after);
    return line + "\n";
}

// An empty list puts " none" on the heading's own line, so the reader sees that the list was
// considered and had no entries.
std::string changesText(std::string_view heading,
                        const std::vector<EvolutionPreview::Identity>& identities) {
    std::string out = std::string(heading) + (identities.empty() ? " none\n" : "\n");
    for (const auto& identity : identities) out += identityLine(identity, true);
    return out;
}

// The values go in unescaped, since the JSON library escapes control characters when it writes
// them. The key is "signature" for the present state, but "before" and "after" for a change.
Json identitiesJson(const std::vector<EvolutionPreview::Identity>& identities, bool change) {
    Json list = Json::array();
    for (const auto& identity : identities) {
        Json entry = {{"identity", identity.uid}, {"address", identity.address}};
        if (change) {
            entry["before"] = identity.before;
            entry["after"] = identity.after;
        } else {
            entry["signature"] = identity.before;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// The outer test asks whether the switch is known, the inner one its value; testing only the
// optional would show a known "off" as on.
std::string switchText(const std::optional<bool>& value) {
    return value ? (*value ? "on (replies and forwards get no signature)"
                           : "off (replies and forwards get the signature)")
                 : "unknown (Evolution's settings are not installed)";
}

}  // namespace

EvolutionPreview EvolutionPreview::make(const std::filesystem::path& configFolder,
                                        const std::filesystem::path& scratch,
                                        const PreviewSteps& steps) {
    EvolutionPreview preview;
    preview.configFolder = configFolder;
    auto entry = platform::moduleEntry(reinterpret_cast<const void*>(&mailClientRows),
                                       "libquillary-evolution.so", "quillary_evolution_preview");
    if (entry) {
        // The entry receives pointers to Step objects, so these locals give it the exact type and
        // stay alive until the call returns.
        const Step update = steps.update;
        const Step configure = steps.configure;
        // The cast is unchecked: Entry must match the parameters of quillary_evolution_preview
        // exactly, so change both together. The entry assigns the whole preview, which replaces
        // anything set before; that is why the version is filled in only after this call.
        reinterpret_cast<Entry> (*entry)(&configFolder, &scratch, &steps.address, &update,
                                         &configure, &preview);
    } else {
        // configFolder, set above, remains valid here, while the lists stay empty and both switch
        // values stay unknown.
        preview.problem = "cannot load the Evolution store: " + entry.error().message;
    }
    preview.version = installedEvolutionVersion();  // not kept: a dry run writes nothing there
    return preview;
}

ClientPreview EvolutionPreview::shown(std::string_view address) const {
    using platform::escapeControls;
    ClientPreview out;
    std::string& text = out.text;
    text = "Evolution: mail identities in " + escapeControls((configFolder / "sources").string()) +
           " (" + (version.empty() ? "version unknown" : "version " + escapeControls(version)) +
           ")\n";
    if (!problem.empty()) text += "  cannot tell everything: " + escapeControls(problem) + "\n";
    text += "Identities of " + escapeControls(address) + ":" +
            (identities.empty() ? " none (an update changes no identity's signature)\n" : "\n");
    for (const auto& identity : identities) text += identityLine(identity, false);
    text += changesText("Identities the update would change:", update);
    text += changesText(
        "Identities \u201C"
        "Configure default signatures\u201D would then change:",
        configure);
    text += std::string(kSwitch) + ": " + switchText(replySwitchBefore);
    // Optionals are compared whole, so two unknown values count as unchanged, while unknown and
    // false differ. From false to true the line reads "off (...) -> on (...)".
    text += replySwitchAfter == replySwitchBefore ? ", unchanged\n"
                                                  : " -> " + switchText(replySwitchAfter) + "\n";
    text += "Warnings it would log:" + std::string(warnings.empty() ? " none\n" : "\n");
    for (const auto& warning : warnings) text += "  " + escapeControls(warning) + "\n";

    // null keeps an unknown switch apart from one that is known to be off.
    const auto flag = [](const std::optional<bool>& value) {
        return value ? Json(*value) : Json(nullptr);
    };
    // An empty version or problem becomes null, so that a consumer need not treat the empty string
    // as a special case. The ordered JSON type keeps the keys in the order written here.
    out.json = {{"configFolder", configFolder.string()},
                {"version", version.empty() ? Json(nullptr) : Json(version)},
                {"problem", problem.empty() ? Json(nullptr) : Json(problem)},
                {"identities", identitiesJson(identities, false)},
                {"update", identitiesJson(update, true)},
                {"configure", identitiesJson(configure, true)},
                {"signatureInNewOnly",
                 {{"before", flag(replySwitchBefore)}, {"after", flag(replySwitchAfter)}}},
                {"warnings", warnings}};
    out.problem = problem;
    return out;
}

}  // namespace quillary::mailclient::evolution
