#include "mailclient/kmail/KMailRow.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/kmail/ImmutableKeys.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/KMailVersion.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace quillary::mailclient::kmail {

namespace {

std::vector<std::filesystem::path> looksIn(const std::filesystem::path& home) {
    return {identitiesFile(kdeConfigFolder(home))};
}

bool found(std::string_view, const std::filesystem::path& home) {
    return hasIdentityWithAddress(kdeConfigFolder(home));
}

void locate(MailClientChoice& choice, std::string_view, const std::filesystem::path& home) {
    choice.profile = kdeConfigFolder(home);
}

// The store lives in a module of its own (see this folder's CMakeLists.txt).
MailClientRow::Store makeStore(const std::filesystem::path&, MailClientStore::Notes notes) {
    return storeFromModule("quillary-kmail", "quillary_kmail_make_store", "KMail",
                           kdeConfigFolder(platform::homeDirectory()), std::move(notes));
}

std::string choiceEntry(const MailClientChoice&, const std::filesystem::path&) {
    return "Using KMail's identities";
}

using Json = nlohmann::ordered_json;

std::optional<common::IniFile> kconfigIn(const std::filesystem::path& file) {
    auto text = platform::readWholeFile(file);
    if (!text) return std::nullopt;
    return parseKConfig(*text);
}

// What an identity's signature is, in the reports' words: while it carries exactly what the agent
// wrote (its `record` says so), the agent's signature by name.
std::string signatureOf(const common::IniFile& file, const KMailIdentity& identity,
                        const std::optional<common::IniFile>& record) {
    const auto key = [&](std::string_view name) { return file.value(identity.group, name); };
    if (key("Signature Enabled") == "false") return "no signature (switched off)";
    const std::string type = key("Signature Type").value_or("");
    if (type == "inline") {
        const std::string content = key("Inline Signature").value_or("");
        std::string what =
            std::string(key("Inlined Html") == "true" ? "an inline HTML signature"
                                                      : "an inline plain-text signature") +
            " of " + std::to_string(content.size()) + " bytes";
        const std::string group = agentRecordGroup(identity);
        if (record && record->value(group, kRecordAppliedKey) == content)
            if (auto name = record->value(group, kRecordSignatureKey))
                what = "\u201C" + *name + "\u201D (" + what + ")";
        return what;
    }
    if (type == "file") return "the signature file " + key("Signature File").value_or("");
    if (type == "command") return "the output of " + key("Signature Command").value_or("");
    return "no signature";
}

// The uoid of the default identity: "[General] Default Identity", else the first identity's.
std::string defaultUoid(const common::IniFile& file, const std::vector<KMailIdentity>& all) {
    const auto chosen = file.value("General", "Default Identity").value_or("");
    for (const KMailIdentity& identity : all)
        if (!chosen.empty() && identity.uoid == chosen) return chosen;
    return all.empty() ? std::string() : all.front().uoid;
}

std::string identityText(const KMailIdentity& identity) {
    return "\u201C" + platform::escapeControls(identity.name) + "\u201D (" +
           platform::escapeControls(identity.address) + ")";
}

// An administrator's locks on the signature keys of `identity` that fail an update setting its
// signature (KMail would keep the locked value): an "Error: " where any signature fails, a
// "Warning: " where only one of another content does.
void lockLines(const common::IniFile& file, const ImmutableKeys& immutable,
               const KMailIdentity& identity, std::vector<std::string>& lines) {
    const auto written = agentValues({});  // the content's key aside
    for (std::size_t i = 0; i < kOwnedKeys.size(); ++i) {
        const std::string_view key = kOwnedKeys[i];
        const bool fixed = i != kContentKey;
        const auto lock = immutable.find(identity.group, key);
        // Locked to what the agent writes, or written before the lock came (a change leaves it).
        if (!lock ||
            (fixed && (lock->value == written[i] || file.value(identity.group, key) == written[i])))
            continue;
        const bool anyFails = fixed || !lock->value;
        lines.push_back(std::string(anyFails ? "Error: " : "Warning: ") + "the key " +
                        std::string(key) + " of " + identityText(identity) + " is locked " +
                        (lock->value
                             ? "to \u201C" + platform::escapeControls(*lock->value) + "\u201D"
                             : std::string("without a value")) +
                        " in " + lock->where.string() + ": an update fails" +
                        (anyFails ? "" : " unless the signature is exactly that") +
                        ", since KMail keeps the locked value");
    }
}

constexpr std::string_view kOneSignature =
    "Warning: KMail has one signature per identity: replies and forwards get the signature for "
    "new messages (its only rule for replies is for every identity, and the agent leaves it "
    "alone)";

void report(const MailClientChoice& choice, std::string_view address, ClientReport& report) {
    const auto file = identitiesFile(choice.profile);
    // Asked afresh: the report writes no cache.
    const std::string version = installedKMailVersion({});
    report.line = "KMail, identities in " + file.string() + " (" +
                  (version.empty() ? "version unknown" : "version " + version) + ")";
    Json listed = Json::array();
    std::string shownAddress(address);
    if (auto text = platform::readWholeFile(file); !text) {
        report.details.push_back("Warning: cannot read KMail's identities: " +
                                 text.error().describe());
    } else {
        const auto config = parseKConfig(*text);
        const auto record = kconfigIn(agentRecordFile(choice.profile));
        // The identities an update's signatures go to: those of the address it asks for, else
        // of the default identity's, which is KMail's default account.
        if (shownAddress.empty()) shownAddress = defaultIdentityAddress(config);
        const auto all = identitiesIn(config);
        const std::string chosen = defaultUoid(config, all);
        const auto identities = shownAddress.empty() ? std::vector<KMailIdentity>()
                                                     : identitiesWithAddress(config, shownAddress);
        std::string whose = address.empty() ? "the default account's address" : shownAddress;
        if (address.empty() && !shownAddress.empty()) whose += " (" + shownAddress + ")";
        report.listing.push_back("identities of " + whose + ":" +
                                 (identities.empty() ? " none" : ""));
        const ImmutableKeys immutable = ImmutableKeys::read(file, config);
        for (const KMailIdentity& identity : identities) {
            lockLines(config, immutable, identity, report.details);
            const bool isDefault = identity.uoid == chosen;
            const std::string signature = signatureOf(config, identity, record);
            report.listing.push_back("  " + identityText(identity) +
                                     (isDefault ? ", the default identity" : "") + ": " +
                                     signature);
            listed.push_back({{"name", identity.name},
                              {"address", identity.address},
                              {"uoid", identity.uoid},
                              {"default", isDefault},
                              {"signature", signature}});
        }
        if (std::none_of(all.begin(), all.end(),
                         [](const KMailIdentity& identity) { return !identity.address.empty(); }))
            report.details.push_back("Warning: no KMail identity has an address");
    }
    report.details.emplace_back(kOneSignature);
    report.json = {{"profile", choice.profile.string()},
                   {"applicationIni", nullptr},
                   {"version", version.empty() ? Json(nullptr) : Json(version)},
                   {"identitiesFile", file.string()},
                   {"address", shownAddress.empty() ? Json(nullptr) : Json(shownAddress)},
                   {"identities", std::move(listed)}};
}

// Hides the session bus while a preview's store works on its copy: a running KMail must not
// reload its identities for a change only the copy has.
class HiddenBus {
  public:
    HiddenBus() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~HiddenBus() {
        for (std::size_t i = 0; i < saved_.size(); ++i)
            if (saved_[i]) ::setenv(kNames[i], saved_[i]->c_str(), 1);
    }
    HiddenBus(const HiddenBus&) = delete;
    HiddenBus& operator=(const HiddenBus&) = delete;

  private:
    static constexpr const char* kNames[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    std::vector<std::optional<std::string>> saved_;
};

// The keys that make an identity's signature.
constexpr std::string_view kSignatureKeys[] = {"Signature Type", "Inline Signature",
                                               "Inlined Html",   "Signature Enabled",
                                               "Signature File", "Signature Command"};

// An identity of the address as a preview sees it: its signature keys, and what the reports call
// its signature.
struct Seen {
    KMailIdentity identity;
    std::vector<std::optional<std::string>> keys;
    std::string signature;
};

std::vector<Seen> seenIn(const std::filesystem::path& configFolder, std::string_view address) {
    std::vector<Seen> out;
    const auto config = kconfigIn(identitiesFile(configFolder));
    if (!config) return out;
    const auto record = kconfigIn(agentRecordFile(configFolder));
    for (const KMailIdentity& identity : identitiesWithAddress(*config, address)) {
        Seen seen{identity, {}, signatureOf(*config, identity, record)};
        for (std::string_view key : kSignatureKeys)
            seen.keys.push_back(config->value(identity.group, key));
        out.push_back(std::move(seen));
    }
    return out;
}

Json seenJson(const Seen& seen) {
    return {{"name", seen.identity.name},
            {"address", seen.identity.address},
            {"uoid", seen.identity.uoid}};
}

// The identities whose signature differs from `before` to `after`, under `heading`, in text and
// in `json`.
std::string changesText(std::string_view heading, const std::vector<Seen>& before,
                        const std::vector<Seen>& after, Json& json) {
    std::string lines;
    json = Json::array();
    for (const Seen& was : before) {
        const auto now = std::find_if(after.begin(), after.end(), [&](const Seen& seen) {
            return seen.identity.group == was.identity.group;
        });
        if (now == after.end() || now->keys == was.keys) continue;
        lines += "  " + identityText(was.identity) + ": " +
                 platform::escapeControls(was.signature) + " -> " +
                 platform::escapeControls(now->signature) + "\n";
        Json entry = seenJson(was);
        entry["before"] = was.signature;
        entry["after"] = now->signature;
        json.push_back(std::move(entry));
    }
    return std::string(heading) + (lines.empty() ? " none\n" : "\n" + lines);
}

// The update and "Configure default signatures" made on a copy of the identities (and of what
// the agent keeps beside them), KMail not told: what each identity of the address would get at
// each step, and the warnings the store would log.
ClientPreview preview(const MailClientChoice& choice, const std::filesystem::path& scratch,
                      const PreviewSteps& steps) {
    const auto copy = scratch / "config";
    std::error_code error;
    std::filesystem::path copying = identitiesFile(choice.profile);
    std::filesystem::create_directories(agentFolderIn(copy).parent_path(), error);
    if (!error) std::filesystem::copy_file(copying, identitiesFile(copy), error);
    if (!error && std::filesystem::exists(agentFolderIn(choice.profile))) {
        copying = agentFolderIn(choice.profile);
        std::filesystem::copy(copying, agentFolderIn(copy),
                              std::filesystem::copy_options::recursive, error);
    }
    std::string problem =
        error ? "cannot copy " + copying.string() + ": " + error.message() : std::string();
    const auto before = seenIn(copy, steps.address);
    auto updated = before;
    auto configured = before;
    std::vector<std::string> warnings;
    if (problem.empty()) {
        const HiddenBus hidden;
        // The bus is hidden on purpose: its warning would only say so.
        auto store = storeFromModule("quillary-kmail", "quillary_kmail_make_store", "KMail", copy,
                                     [&](std::string_view line) {
                                         if (line.starts_with("Warning: ") &&
                                             line.find("session bus") == std::string_view::npos)
                                             warnings.emplace_back(line);
                                     });
        if (!store) {
            problem = store.error().describe();
        } else {
            problem = steps.update(**store);
            updated = seenIn(copy, steps.address);
            if (problem.empty()) problem = steps.configure(**store);
            configured = seenIn(copy, steps.address);
        }
    }

    using platform::escapeControls;
    ClientPreview shown;
    std::string& text = shown.text;
    const std::string version = installedKMailVersion({});
    text = "KMail: identities in " + escapeControls(identitiesFile(choice.profile).string()) +
           " (" + (version.empty() ? "version unknown" : "version " + escapeControls(version)) +
           ")\n";
    if (!problem.empty()) text += "  cannot tell everything: " + escapeControls(problem) + "\n";
    text += "Identities of " + escapeControls(steps.address) + ":" +
            (before.empty() ? " none (an update changes no identity's signature)\n" : "\n");
    Json identities = Json::array();
    for (const Seen& seen : before) {
        text += "  " + identityText(seen.identity) + ": " + escapeControls(seen.signature) + "\n";
        Json entry = seenJson(seen);
        entry["signature"] = seen.signature;
        identities.push_back(std::move(entry));
    }
    Json update;
    Json configure;
    text += changesText("Identities the update would change:", before, updated, update);
    text += changesText(
        "Identities \u201C"
        "Configure default signatures\u201D would then change:",
        updated, configured, configure);
    text += "Warnings it would log:" + std::string(warnings.empty() ? " none\n" : "\n");
    for (const std::string& warning : warnings) text += "  " + escapeControls(warning) + "\n";
    shown.json = {{"identitiesFile", identitiesFile(choice.profile).string()},
                  {"version", version.empty() ? Json(nullptr) : Json(version)},
                  {"problem", problem.empty() ? Json(nullptr) : Json(problem)},
                  {"identities", std::move(identities)},
                  {"update", std::move(update)},
                  {"configure", std::move(configure)},
                  {"warnings", warnings}};
    shown.problem = problem;
    return shown;
}

}  // namespace

// KMail keeps one inline signature per identity; its only reply rule is for every identity.
const MailClientRow kRow = {
    .word = "kmail",
    .texts = {.name = "KMail",
              .scriptObjectName = "KMail",
              .unchangedText = "Your KMail signatures are configured not to be changed.",
              .updatedText =
                  "Your KMail signatures have been updated. KMail keeps one signature per "
                  "identity: to give your identity the new one, use the button below, or open "
                  "Settings > Configure KMail > Accounts > Identities, modify your identity and "
                  "change its signature.",
              .automationText =
                  "You can also click \u201C"
                  "Configure default signatures\u201D below to set the new default signatures in "
                  "KMail automatically.\n\nNote:\n"
                  "- KMail gives replies and forwards the signature for new messages.\n"
                  "- A running KMail shows the new default signatures in its next composer "
                  "window.",
              .additionalSignaturesNote =
                  "KMail has no place for named signatures: the additional signatures are kept "
                  "in the folder \u201C"
                  "Corvane Quillary Agent/KMail/Signatures\u201D of the KDE configuration folder, "
                  "which KMail never offers",
              .relativeUrlsFail = false},
    .lookedFor = "KMail identity with an address",
    .looksIn = looksIn,
    .found = found,
    .locate = locate,
    .environment = nullptr,
    .makeStore = makeStore,
    .choiceEntry = choiceEntry,
    .report = report,
    .preview = preview,
};

}  // namespace quillary::mailclient::kmail
