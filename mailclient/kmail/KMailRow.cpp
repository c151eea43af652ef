#include "mailclient/kmail/KMailRow.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/MailClientStoreFactory.h"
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

// What an identity's signature is, in the reports' words.
std::string signatureOf(const common::IniFile& file, const std::string& group) {
    const auto key = [&](std::string_view name) { return file.value(group, name); };
    if (key("Signature Enabled") == "false") return "no signature (switched off)";
    const std::string type = key("Signature Type").value_or("");
    if (type == "inline") {
        const std::string content = key("Inline Signature").value_or("");
        return std::string(key("Inlined Html") == "true" ? "an inline HTML signature"
                                                         : "an inline plain-text signature") +
               " of " + std::to_string(content.size()) + " bytes";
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

constexpr std::string_view kOneSignature =
    "Warning: KMail has one signature per identity: replies and forwards get the signature for "
    "new messages (its only rule for replies is for every identity, and the agent leaves it "
    "alone)";

void report(const MailClientChoice& choice, ClientReport& report) {
    const auto file = identitiesFile(choice.profile);
    const std::string version = installedKMailVersion(versionCacheFile(platform::homeDirectory()));
    report.line = "KMail " + (version.empty() ? std::string("(version unknown)") : version) +
                  ", identities in " + file.string();
    nlohmann::ordered_json identities = nlohmann::ordered_json::array();
    if (auto text = platform::readWholeFile(file); !text) {
        report.details.push_back("Warning: cannot read KMail's identities: " +
                                 text.error().describe());
    } else {
        const auto config = parseKConfig(*text);
        const auto all = identitiesIn(config);
        const std::string chosen = defaultUoid(config, all);
        for (const KMailIdentity& identity : all) {
            if (identity.address.empty()) continue;
            const bool isDefault = identity.uoid == chosen;
            const std::string signature = signatureOf(config, identity.group);
            report.details.push_back("identity \u201C" + identity.name + "\u201D <" +
                                     identity.address + ">" + (isDefault ? ", the default" : "") +
                                     ": " + signature);
            identities.push_back({{"name", identity.name},
                                  {"address", identity.address},
                                  {"uoid", identity.uoid},
                                  {"default", isDefault},
                                  {"signature", signature}});
        }
        if (identities.empty())
            report.details.push_back("Warning: no KMail identity has an address");
    }
    report.details.emplace_back(kOneSignature);
    report.json = {{"profile", choice.profile.string()},
                   {"applicationIni", nullptr},
                   {"version", version.empty() ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(version)},
                   {"identitiesFile", file.string()},
                   {"identities", std::move(identities)}};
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

std::optional<common::IniFile> identitiesOf(const std::filesystem::path& configFolder) {
    auto text = platform::readWholeFile(identitiesFile(configFolder));
    if (!text) return std::nullopt;
    return parseKConfig(*text);
}

// The update and "Configure default signatures" made on a copy of the identities (and of what
// the agent keeps beside them): what each identity with an address would get, and the warnings.
ClientPreview preview(const MailClientChoice& choice, const std::filesystem::path& scratch,
                      const PreviewSteps& steps) {
    ClientPreview shown;
    const auto copy = scratch / "config";
    std::error_code error;
    std::filesystem::create_directories(copy, error);
    if (!error)
        std::filesystem::copy_file(identitiesFile(choice.profile), identitiesFile(copy), error);
    if (!error && std::filesystem::exists(agentFolderIn(choice.profile)))
        std::filesystem::copy(agentFolderIn(choice.profile), agentFolderIn(copy),
                              std::filesystem::copy_options::recursive, error);
    const auto before = identitiesOf(copy);
    std::vector<std::string> warnings;
    std::string problem = error || !before ? "cannot copy KMail's identities from " +
                                                 identitiesFile(choice.profile).string()
                                           : std::string();
    if (problem.empty()) {
        const HiddenBus hidden;
        auto store = storeFromModule("quillary-kmail", "quillary_kmail_make_store", "KMail", copy,
                                     [&](std::string_view line) {
                                         if (line.starts_with("Warning: ") &&
                                             line.find("session bus") == std::string_view::npos)
                                             warnings.emplace_back(line);
                                     });
        if (!store)
            problem = store.error().describe();
        else if (problem = steps.update(**store); problem.empty())
            problem = steps.configure(**store);
    }
    const auto after = identitiesOf(copy);
    nlohmann::ordered_json identities = nlohmann::ordered_json::array();
    shown.text = "KMail identities in " +
                 platform::escapeControls(identitiesFile(choice.profile).string()) + ":\n";
    for (const KMailIdentity& identity :
         before ? identitiesIn(*before) : std::vector<KMailIdentity>()) {
        if (identity.address.empty()) continue;
        const std::string now = signatureOf(*before, identity.group);
        const std::string then = after ? signatureOf(*after, identity.group) : now;
        const bool changes =
            now != then || (after && after->value(identity.group, "Inline Signature") !=
                                         before->value(identity.group, "Inline Signature"));
        shown.text += "  " + platform::escapeControls(identity.name) + " <" +
                      platform::escapeControls(identity.address) +
                      ">: " + (changes ? now + " \u2192 " + then : now + " (unchanged)") + "\n";
        identities.push_back({{"name", identity.name},
                              {"address", identity.address},
                              {"before", now},
                              {"after", then},
                              {"changes", changes}});
    }
    if (!problem.empty())
        shown.text +=
            "  cannot tell what would change: " + platform::escapeControls(problem) + "\n";
    for (const std::string& warning : warnings)
        shown.text += "  " + platform::escapeControls(warning) + "\n";
    shown.json = {{"identitiesFile", identitiesFile(choice.profile).string()},
                  {"identities", std::move(identities)},
                  {"warnings", warnings},
                  {"problem", problem.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(problem)}};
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
