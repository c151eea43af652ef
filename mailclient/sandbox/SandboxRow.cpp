/*
 * Plugs the SQLite sandbox store into the mail client selection: a factory for the store, the
 * texts that tell how it came to be used, and the wording shown to users, gathered in one constant
 * row. The functions share no state and are reached through the row's pointers. Both the factory
 * and the warning get the store's path from mailStorePath, so a change to that lookup reaches
 * both.
 */
#include "mailclient/sandbox/SandboxRow.h"

#include <cstdlib>

#include "mailclient/BridgeContract.h"
#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/ScriptObjectWire.h"
#include "mailclient/sandbox/SandboxMailStore.h"

namespace quillary::mailclient::sandbox {

namespace {

// The notes callback is left unnamed because this store has no use for it. Only a path that cannot
// be determined fails here; the store opens its database on first use, so a damaged file shows up
// in a later call.
MailClientRow::Store makeStore(const std::filesystem::path& executableFolder,
                               MailClientStore::Notes) {
    auto file = mailStorePath(executableFolder);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<SandboxMailStore>(std::move(*file));
}

// "no A and no B", "no A, no B and no C".
std::string noneOf(const std::vector<MailClientChoice::Search>& searches) {
    std::string text;
    // The first position is tested before the last, so a single search gives "no A" and not " and
    // no A". With three, i = 0, 1, 2 add "no A", ", no B" and " and no C"; an empty list gives an
    // empty text.
    for (std::size_t i = 0; i < searches.size(); ++i)
        text += (i == 0                     ? "no "
                 : i + 1 == searches.size() ? " and no "
                                            : ", no ") +
                std::string(searches[i].row->lookedFor);
    return text;
}

// An empty result means there is nothing to warn about.
std::string choiceEntry(const MailClientChoice& choice,
                        const std::filesystem::path& scriptObjectFolder) {
    // A store given by the environment was chosen on purpose.
    const char* given = std::getenv(kMailStoreVariable.data());
    // A variable that is set but empty counts as not given, so the warning still appears.
    if (!choice.noneFound || (given != nullptr && *given != '\0')) return {};
    std::string places;
    for (std::size_t i = 0; i < choice.lookedIn.size(); ++i)
        places += (i == 0                            ? ""
                   : i + 1 == choice.lookedIn.size() ? " or "
                                                     : ", ") +
                  choice.lookedIn[i].string();
    // A path that cannot be determined does not suppress the warning: the error's description
    // takes the path's place, in parentheses.
    auto file = mailStorePath(scriptObjectFolder);
    const std::string store = file ? "at " + file->string() : "(" + file.error().describe() + ")";
    return "Warning: no supported mail client was found for this user (" + noneOf(choice.searches) +
           " in " + places + "): the sandbox store " + store +
           " is used, which no mail client reads";
}

void report(const MailClientChoice& choice, std::string_view, ClientReport& report) {
    report.line = choice.noneFound ? "the sandbox store: " + choice.whereLooked()
                                   : "the sandbox store (MailClient is sandbox)";
    // The keys are kept with null values rather than left out.
    report.json = {{"profile", nullptr}, {"applicationIni", nullptr}, {"version", nullptr}};
}

}  // namespace

// The header's extern declaration gives this const object external linkage; without it the row
// would be local to this source file. The hooks for searching are null, so code that walks the
// rows must test a hook before calling it.
const MailClientRow kRow = {
    .word = "sandbox",
    // The sandbox stands in for Outlook, so its texts name Outlook.
    .texts = {.name = "Outlook",
              .scriptObjectName = scriptwire::kScriptObjectName,
              .unchangedText = "Your Outlook signatures are configured not to be changed.",
              .updatedText =
                  "Your Outlook signatures have been updated. Please start Outlook, select "
                  "Preferences from the main menu, open Signatures, and choose the appropriate "
                  "signatures to be default for New messages and Replies/Forwards.",
              .automationText =
                  "You can also click \u201C"
                  "Configure default signatures\u201D below to automatically configure the new "
                  "default signatures in Outlook.\n\nCaution:\n"
                  "- Close any open Outlook windows and dialogs before configuring the default "
                  "signatures.\n"
                  "- Security dialogs may appear when configuring the default signatures.\n"
                  "- Do not use Outlook while the default signatures are being configured.\n"
                  "- You must manually close the Signatures dialog in Outlook.",
              .additionalSignaturesNote = "",
              .relativeUrlsFail = false},
    .lookedFor = "",
    .looksIn = nullptr,
    .found = nullptr,
    .locate = nullptr,
    .environment = nullptr,
    .makeStore = makeStore,
    .choiceEntry = choiceEntry,
    .report = report,
    .preview = nullptr,
};

}  // namespace quillary::mailclient::sandbox
