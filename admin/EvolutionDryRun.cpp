/*
 * Asks the Evolution store, loaded at run time from its own module, what an update would change,
 * and renders the answer as text and JSON. EvolutionDryRun::make passes the folders, the address
 * and the two steps to the module's entry, which fills one EvolutionPreview. Both forms are built
 * from that object alone. If the module cannot be loaded, the same rendering runs on an object
 * that holds little more than the problem, so the report keeps its shape.
 */
#include "admin/EvolutionDryRun.h"

#include "mailclient/MailClientChoice.h"
#include "mailclient/evolution/EvolutionPreview.h"
#include "platform/Module.h"
#include "platform/Text.h"

namespace quillary::admin {

namespace {

using Json = nlohmann::ordered_json;
using mailclient::evolution::EvolutionPreview;
using Entry = void (*)(const std::filesystem::path*, const std::filesystem::path*,
                       const std::string*, const EvolutionPreview::Step*,
                       const EvolutionPreview::Step*, EvolutionPreview*);

// The curly quotes are part of the label. Only the text uses it; the JSON names the switch
// "signatureInNewOnly".
constexpr std::string_view kSwitch = "\u201CInclude signature in new messages only\u201D";

// Without `change` the line ends after the present signature. With it the new one follows, as in
// "signature Old -> New". Each value is escaped on its own, so none can break the line.
std::string identityLine(const EvolutionPreview::Identity& identity, bool change) {
    using platform::escapeControls;
    std::string line = "  " + escapeControls(identity.uid) + " (" +
                       escapeControls(identity.address) + "): signature " +
                       escapeControls(identity.before);
    if (change) line += " -> " + escapeControls(identity.after);
    return line + "\n";
}

// An empty list puts "none" on the heading's line, so a reader can tell "no change" from a list
// that was cut off.
std::string changesText(std::string_view heading,
                        const std::vector<EvolutionPreview::Identity>& identities) {
    std::string out = std::string(heading) + (identities.empty() ? " none\n" : "\n");
    for (const auto& identity : identities) out += identityLine(identity, true);
    return out;
}

// The members depend on `change`: "before" and "after" for a planned change, "signature" for the
// present state. Readers of the JSON rely on these names.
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

// The switch limits the signature to new messages, so "on" means that replies get none. No value
// is not the same as off: the setting could not be found.
std::string switchText(const std::optional<bool>& value) {
    return value ? (*value ? "on (replies and forwards get no signature)"
                           : "off (replies and forwards get the signature)")
                 : "unknown (Evolution's settings are not installed)";
}

}  // namespace

EvolutionDryRun EvolutionDryRun::make(const std::filesystem::path& configFolder,
                                      const std::filesystem::path& scratch,
                                      const std::string& address, const PreviewSteps& steps) {
    EvolutionPreview preview;
    preview.configFolder = configFolder;
    // GLib and the data server's library are mapped for the preview only, as the script object
    // maps them for the store.
    auto entry = platform::moduleEntry(reinterpret_cast<const void*>(&mailclient::mailClients),
                                       "libquillary-evolution.so", "quillary_evolution_preview");
    // The function pointer is cast without any check, so `Entry` must match the exported
    // function's parameters exactly. Changing one side alone still compiles and is undefined
    // behaviour at the call. The steps are copied to locals because the entry takes their
    // addresses, which need to stay valid only during the call.
    if (entry) {
        const EvolutionPreview::Step update = steps.update;
        const EvolutionPreview::Step configure = steps.configure;
        reinterpret_cast<Entry> (*entry)(&configFolder, &scratch, &address, &update, &configure,
                                         &preview);
    } else {
        // The lists stay empty in this case, so the text below says "none" for them; the problem
        // line tells why.
        preview.problem = "cannot load the Evolution store: " + entry.error().message;
    }

    using platform::escapeControls;
    EvolutionDryRun out;
    std::string& text = out.text;
    text = "Evolution: mail identities in " + escapeControls((configFolder / "sources").string()) +
           "\n";
    // Printed before the lists, so that a "none" further down is read as possibly incomplete.
    if (!preview.problem.empty())
        text += "  cannot tell everything: " + escapeControls(preview.problem) + "\n";
    text +=
        "Identities of " + escapeControls(address) + ":" +
        (preview.identities.empty() ? " none (an update changes no identity's signature)\n" : "\n");
    for (const auto& identity : preview.identities) text += identityLine(identity, false);
    // The second list starts from the state the first leaves, so the two must stay in this order.
    text += changesText("Identities the update would change:", preview.update);
    text += changesText(
        "Identities \u201C"
        "Configure default signatures\u201D would then change:",
        preview.configure);
    text += std::string(kSwitch) + ": " + switchText(preview.replySwitchBefore);
    // Two missing values compare equal, so an unknown switch is printed as "unknown ...,
    // unchanged". A switch going from false to true prints "off ... -> on ...".
    text += preview.replySwitchAfter == preview.replySwitchBefore
                ? ", unchanged\n"
                : " -> " + switchText(preview.replySwitchAfter) + "\n";
    text += "Warnings it would log:" + std::string(preview.warnings.empty() ? " none\n" : "\n");
    for (const auto& warning : preview.warnings) text += "  " + escapeControls(warning) + "\n";

    // Keeps an unknown switch as null, so that it is not mistaken for false.
    const auto flag = [](const std::optional<bool>& value) {
        return value ? Json(*value) : Json(nullptr);
    };
    // Holds the raw strings, not the escaped ones from the text, because writing the JSON does its
    // own escaping.
    out.json = {
        {"configFolder", configFolder.string()},
        {"problem", preview.problem.empty() ? Json(nullptr) : Json(preview.problem)},
        {"identities", identitiesJson(preview.identities, false)},
        {"update", identitiesJson(preview.update, true)},
        {"configure", identitiesJson(preview.configure, true)},
        {"signatureInNewOnly",
         {{"before", flag(preview.replySwitchBefore)}, {"after", flag(preview.replySwitchAfter)}}},
        {"warnings", preview.warnings}};
    return out;
}

}  // namespace quillary::admin
