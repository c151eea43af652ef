/*
 * Supplies the functions and texts through which the mail client core handles Evolution, gathered
 * in one table row. Detection, the report and the choice's folder rest on reading files under the
 * configuration folder; the store and the preview instead go through a separately loaded module.
 * locate() puts that folder into the choice's `profile`, which report() and preview() read, so it
 * has to run before them.
 */
#include "mailclient/evolution/EvolutionRow.h"

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/common/AddressMatch.h"
#include "mailclient/evolution/EvolutionFolders.h"
#include "mailclient/evolution/EvolutionPreview.h"
#include "mailclient/evolution/SessionBus.h"
#include "platform/Paths.h"

namespace quillary::mailclient::evolution {

namespace {

using Json = nlohmann::ordered_json;

// Names the same folder that found() searches through hasMailIdentities; the two must stay in
// step, or the user would be told of a place that was not searched.
std::vector<std::filesystem::path> looksIn(const std::filesystem::path& home) {
    return {configFolder(home) / "sources"};
}

bool found(std::string_view, const std::filesystem::path& home) {
    return hasMailIdentities(configFolder(home));
}

void locate(MailClientChoice& choice, std::string_view, const std::filesystem::path& home) {
    // The profile is the configuration folder itself, not its sources subfolder: report() and the
    // functions it calls append "sources" themselves.
    choice.profile = configFolder(home);
}

// The store lives in a module of its own (see this folder's CMakeLists.txt).
MailClientRow::Store makeStore(const std::filesystem::path&, MailClientStore::Notes notes) {
    // Works out the folder from the current user's home instead of taking it from a choice. The
    // second name must equal the extern "C" function in EvolutionModule.cpp, since it is looked up
    // as text and a mismatch shows only at run time. The notes are moved on and cannot be used
    // here afterwards.
    return storeFromModule("quillary-evolution", "quillary_evolution_make_store", "Evolution",
                           configFolder(platform::homeDirectory()), std::move(notes));
}

std::string choiceEntry(const MailClientChoice&, const std::filesystem::path&) {
    return "Using Evolution's mail identities";
}

// Builds the same findings twice, as lines to read and as JSON, from one filtered list, so the two
// cannot disagree about which identities belong to the address.
void report(const MailClientChoice& choice, std::string_view address, ClientReport& report) {
    // Called without a cache file, so each report runs the installed program to ask its version.
    const std::string version = installedEvolutionVersion();
    report.line = "Evolution, mail identities in " + (choice.profile / "sources").string() + " (" +
                  (version.empty() ? "version unknown" : "version " + version) + ")";
    // The identities an update's signatures go to (every one when the address is the default
    // account's, which only Evolution's data server tells).
    std::vector<IdentityFile> identities;
    // An empty address lets every identity through. The vector returned by identityFiles lives
    // until the loop ends, so its elements can be moved from, and their order by identifier is
    // kept.
    for (auto& identity : identityFiles(choice.profile))
        if (address.empty() || common::sameAddress(identity.address, address))
            identities.push_back(std::move(identity));
    // Both branches are made std::string because a string_view and a literal could not be joined
    // by + here. With no match the heading itself ends in ": none" and no lines follow.
    report.listing.push_back(
        "identities of " +
        (address.empty() ? std::string("the default account's address") : std::string(address)) +
        ":" + (identities.empty() ? " none" : ""));
    // Starts as an explicit array, so that no identities give [] and not null.
    Json listed = Json::array();
    for (const auto& identity : identities) {
        report.listing.push_back("  " + identity.uid + " (" + identity.address + "): signature " +
                                 identity.signature);
        listed.push_back({{"identity", identity.uid},
                          {"address", identity.address},
                          {"signature", identity.signature}});
    }
    // The store refuses such a session: the registry owns the files while it runs.
    if (!SessionBus::available() && SessionBus::registryRunsFor(choice.profile))
        report.details.push_back("Warning: Evolution's data server runs for " +
                                 choice.profile.string() +
                                 " but this session has no bus to reach it: an update from this "
                                 "session is refused");
    // A version that could not be told and an address that was not given become null. `listed` is
    // moved in last, as nothing reads it afterwards.
    report.json = {{"profile", choice.profile.string()},
                   {"applicationIni", nullptr},
                   {"version", version.empty() ? Json(nullptr) : Json(version)},
                   {"address", address.empty() ? Json(nullptr) : Json(address)},
                   {"identities", std::move(listed)}};
}

// The one address in `steps` serves both calls: make() finds the identities for it and shown()
// names it in the heading, so the heading always matches the list. A failed make() needs no check
// here, because shown() prints its `problem`.
ClientPreview preview(const MailClientChoice& choice, const std::filesystem::path& scratch,
                      const PreviewSteps& steps) {
    return EvolutionPreview::make(choice.profile, scratch, steps).shown(steps.address);
}

}  // namespace

// Evolution keeps one signature per identity and one switch for replies and forwards.
const MailClientRow kRow = {
    .word = "evolution",
    .texts = {.name = "Evolution",
              .scriptObjectName = "Evolution",
              .unchangedText = "Your Evolution signatures are configured not to be changed.",
              .updatedText =
                  "Your Evolution signatures have been updated. Please start Evolution, open "
                  "Edit > Preferences > Mail Accounts, edit your account and choose the "
                  "signature \u201C"
                  "Default New Email Signature\u201D on its Identity page; under Composer "
                  "Preferences, \u201CInclude signature in new messages only\u201D decides "
                  "whether replies and forwards include it.",
              .automationText =
                  "You can also click \u201C"
                  "Configure default signatures\u201D below to set the new default signatures in "
                  "Evolution automatically.\n\nNote:\n"
                  "- Evolution gives replies and forwards the signature for new messages, or "
                  "none.\n"
                  "- A running Evolution shows the new default signatures in its next composer "
                  "window.",
              .additionalSignaturesNote = "",
              .relativeUrlsFail = false},
    .lookedFor = "Evolution mail identity",
    .looksIn = looksIn,
    .found = found,
    .locate = locate,
    .environment = nullptr,
    .makeStore = makeStore,
    .choiceEntry = choiceEntry,
    .report = report,
    .preview = preview,
};

}  // namespace quillary::mailclient::evolution
