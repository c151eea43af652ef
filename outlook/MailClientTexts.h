#pragma once

#include <span>
#include <string_view>

#include "outlook/ScriptObjectProvider.h"

namespace quillary {

/// What the agent's texts say of one mail client: a row of the one table of them
/// (mailClientTexts). Outlook's row is also the sandbox store's, which stands in for it.
struct MailClientTexts {
    MailClient client;
    /// Its name in the log's entries and the alerts ("Outlook 16.0 is installed", "Getting
    /// default Outlook account name", "No Outlook signatures are assigned …").
    std::string_view name;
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

/// Every mail client's texts, one row each, Outlook's first. Never fails.
std::span<const MailClientTexts> mailClientTexts();

/// The row of `client`; Outlook's when there is none. Never fails.
const MailClientTexts& mailClientTexts(MailClient client);

}  // namespace quillary
