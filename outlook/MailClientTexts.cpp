/*
 * Holds the wording that differs between mail clients in one constant table and finds a client's
 * row in it. OutlookHandler takes its row once, at construction, and uses the name, the note on
 * additional signatures and the relative URL flag from it. A client without a row gets the first
 * one, so the order of the table matters.
 */
#include "outlook/MailClientTexts.h"

namespace quillary {

namespace {

// The rows are filled by position, so each must follow the field order of MailClientTexts: client,
// name, unchanged text, updated text, automation text, note, URL flag. Adjacent literals join
// without a separator, so each piece has to carry its own space or line break at the seam. An
// empty note, as for Outlook and Evolution, makes OutlookHandler log none, and only Thunderbird's
// row turns on the warning about relative URLs.
constexpr MailClientTexts kTexts[] = {
    {MailClient::outlook, "Outlook", "Your Outlook signatures are configured not to be changed.",
     "Your Outlook signatures have been updated. Please start Outlook, select Preferences from "
     "the main menu, open Signatures, and choose the appropriate signatures to be default for "
     "New messages and Replies/Forwards.",
     "You can also click \u201C"
     "Configure default signatures\u201D below to automatically configure the new default "
     "signatures in Outlook.\n\nCaution:\n"
     "- Close any open Outlook windows and dialogs before configuring the default signatures.\n"
     "- Security dialogs may appear when configuring the default signatures.\n"
     "- Do not use Outlook while the default signatures are being configured.\n"
     "- You must manually close the Signatures dialog in Outlook.",
     "", false},
    // The button sets the defaults in the profile: there is no automation of windows to warn
    // about. Thunderbird shows a signature file as a page of its own would not, without a base:
    // a relative URL there never loads.
    {MailClient::thunderbird, "Thunderbird",
     "Your Thunderbird signatures are configured not to be changed.",
     "Your Thunderbird signatures have been updated. Please start Thunderbird, open Account "
     "Settings, select your account, choose \u201C"
     "Attach the signature from a file instead\u201D and pick the new signature from the folder "
     "\u201C"
     "Corvane Quillary Agent/Signatures\u201D in your Thunderbird profile; under Composition & "
     "Addressing, choose whether replies and forwards include it.",
     "You can also click \u201C"
     "Configure default signatures\u201D below to set the new default signatures in "
     "Thunderbird automatically.\n\nNote:\n"
     "- Thunderbird gives replies and forwards the signature for new messages.\n"
     "- While Thunderbird is running, the new default signatures take effect when it next "
     "starts.",
     "Thunderbird has no signature picker: the additional signatures are files in the folder "
     "\u201C"
     "Corvane Quillary Agent/Signatures\u201D of the Thunderbird profile, which Thunderbird never "
     "offers; an identity gets one only when it is chosen as its signature file in Account "
     "Settings",
     true},
    // Evolution keeps one signature per identity and one switch for replies and forwards.
    {MailClient::evolution, "Evolution",
     "Your Evolution signatures are configured not to be changed.",
     "Your Evolution signatures have been updated. Please start Evolution, open Edit > "
     "Preferences > Mail Accounts, edit your account and choose the signature \u201C"
     "Default New Email Signature\u201D on its Identity page; under Composer Preferences, "
     "\u201CInclude signature in new messages only\u201D decides whether replies and "
     "forwards include it.",
     "You can also click \u201C"
     "Configure default signatures\u201D below to set the new default signatures in "
     "Evolution automatically.\n\nNote:\n"
     "- Evolution gives replies and forwards the signature for new messages, or none.\n"
     "- A running Evolution shows the new default signatures in its next composer window.",
     "", false},
    // KMail keeps one inline signature per identity; its only reply rule is for every identity.
    {MailClient::kmail, "KMail", "Your KMail signatures are configured not to be changed.",
     "Your KMail signatures have been updated. KMail keeps one signature per identity: to give "
     "your identity the new one, use the button below, or open Settings > Configure KMail > "
     "Accounts > Identities, modify your identity and change its signature.",
     "You can also click \u201C"
     "Configure default signatures\u201D below to set the new default signatures in "
     "KMail automatically.\n\nNote:\n"
     "- KMail gives replies and forwards the signature for new messages.\n"
     "- A running KMail shows the new default signatures in its next composer window.",
     "KMail has no place for named signatures: the additional signatures are kept in the folder "
     "\u201C"
     "Corvane Quillary Agent/KMail/Signatures\u201D of the KDE configuration folder, which KMail "
     "never offers",
     false},
};

}  // namespace

// The span and the views in its rows point to static data, so callers may keep them for the life
// of the program.
std::span<const MailClientTexts> mailClientTexts() { return kTexts; }

// Returns a reference into the static table, not a copy, so it may be held as long as the program
// runs.
const MailClientTexts& mailClientTexts(MailClient client) {
    // A linear search is enough for a table this short; if two rows had the same client, the first
    // would win.
    for (const MailClientTexts& texts : kTexts)
        if (texts.client == client) return texts;
    // Relies on Outlook's row staying first: put another row in front and clients without a row
    // would get that one's texts instead.
    return kTexts[0];
}

}  // namespace quillary
