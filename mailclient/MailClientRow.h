#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientStore.h"
#include "platform/Error.h"

namespace quillary::mailclient {

struct MailClientChoice;
struct ClientReport;
struct ClientPreview;
struct PreviewSteps;

/// What the agent's texts say of one mail client: its log entries, alerts and apply dialog.
struct MailClientTexts {
    /// Its name in the log's entries and the alerts ("Outlook 16.0 is installed", "Getting
    /// default Outlook account name", "No Outlook signatures are assigned …").
    std::string_view name;
    /// What begins the script object's failure lines in the log ("Error: Thunderbird: …").
    std::string_view scriptObjectName;
    /// The apply dialog when neither default is to change.
    std::string_view unchangedText;
    /// The apply dialog after an update: what the user does next.
    std::string_view updatedText;
    /// What the apply dialog adds, after a blank line, when it offers its button.
    std::string_view automationText;
    /// Logged once per update that writes additional signatures; empty: nothing to say.
    std::string_view additionalSignaturesNote;
    /// Whether a signature's relative URL can never load, so a "Warning: " entry names it.
    bool relativeUrlsFail = false;
};

/// One mail client: everything the agent, the script object and the administrator's tools know
/// of it, defined by the client's own folder (its kRow) and listed once in mailClientRows().
/// Whatever differs between clients is a field here; a null function has nothing to do.
struct MailClientRow {
    using Store = platform::Result<std::unique_ptr<MailClientStore>>;

    /// Its word in the MailClient setting and in QUILLARY_MAILCLIENT (lower case; the setting
    /// takes it in any case).
    std::string_view word;
    MailClientTexts texts;
    /// What "auto" looks for, as the warning that it found nothing says ("Thunderbird
    /// profiles.ini").
    std::string_view lookedFor;
    /// Where "auto" looks for it for the user whose home is `home`. Never fails.
    std::vector<std::filesystem::path> (*looksIn)(const std::filesystem::path& home);
    /// Whether "auto" picks it for the settings' profile and the user's home. Never fails.
    bool (*found)(std::string_view profile, const std::filesystem::path& home);
    /// Fills in where its data is, or why it cannot be found (`problem`). Never fails.
    void (*locate)(MailClientChoice& choice, std::string_view profile,
                   const std::filesystem::path& home);
    /// Adds what else the script object is told besides the client's word.
    void (*environment)(const MailClientChoice& choice,
                        std::map<std::string, std::string>& variables);
    /// The script object's store, from its environment; fails when it cannot be found.
    Store (*makeStore)(const std::filesystem::path& executableFolder, MailClientStore::Notes notes);
    /// The log entry the agent writes once it has chosen the client (the script object lives in
    /// `scriptObjectFolder`); empty: none. Never fails.
    std::string (*choiceEntry)(const MailClientChoice& choice,
                               const std::filesystem::path& scriptObjectFolder);
    /// What `--check-config` says of the client once chosen (mailclient/ClientReport.h), for an
    /// update that asks for `address` (empty: the default account's). Reads, never writes. Never
    /// fails: what cannot be told is said.
    void (*report)(const MailClientChoice& choice, std::string_view address, ClientReport& report);
    /// What `--dry-run` shows of the client's own settings, found by making the update's
    /// changes (`steps`) on a copy of the client's data in `scratch`. Writes nothing outside
    /// `scratch`. Never fails: what cannot be told is said in the preview.
    ClientPreview (*preview)(const MailClientChoice& choice, const std::filesystem::path& scratch,
                             const PreviewSteps& steps);
};

/// Every mail client's row, the sandbox first (what no name, or "auto" finding nothing, means).
/// Never fails.
std::span<const MailClientRow* const> mailClientRows();

/// The row whose word is `word` in any ASCII case; null when none is. Never fails.
const MailClientRow* findMailClientRow(std::string_view word);

/// The words the MailClient setting takes, as the settings reference lists them ("auto,
/// thunderbird, evolution or sandbox"). Never fails.
std::string mailClientWords();

/// The JSON Schema pattern of the MailClient setting: those words in any ASCII case. Never
/// fails.
std::string mailClientWordsPattern();

}  // namespace quillary::mailclient
