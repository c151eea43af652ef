#include "mailclient/kmail/KMailRow.h"

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/KMailVersion.h"
#include "platform/Paths.h"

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

void report(const MailClientChoice& choice, std::string_view, ClientReport& report) {
    // Asked afresh: the report writes no cache.
    const std::string version = installedKMailVersion({});
    report.line = "KMail, identities in " + identitiesFile(choice.profile).string() + " (" +
                  (version.empty() ? "version unknown" : "version " + version) + ")";
    report.json = {{"profile", choice.profile.string()},
                   {"applicationIni", nullptr},
                   {"version", version.empty() ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(version)}};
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
    .preview = nullptr,
};

}  // namespace quillary::mailclient::kmail
