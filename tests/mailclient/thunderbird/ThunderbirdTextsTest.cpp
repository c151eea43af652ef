// The texts that name the mail client: Thunderbird's when the script object keeps Thunderbird's
// signatures, and the sandbox's exactly as they always were.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailclient/evolution/EvolutionRow.h"
#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdRow.h"
#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "outlook/testing/FakeOutlook.h"
#include "settings/Config.h"
#include "tests/support/TestSupport.h"
#include "ui/ApplyViewController.h"

namespace quillary {
namespace {

using ::testing::Contains;
using testing::FakeOutlook;
using ::testing::Not;

// The sandbox's texts, byte for byte as the agent has always shown them.
const std::string kOutlookShort =
    "Your Outlook signatures have been updated. Please start Outlook, select Preferences from the "
    "main menu, open Signatures, and choose the appropriate signatures to be default for New "
    "messages and Replies/Forwards.";
// Built from kOutlookShort, so it must stay below it: within one file, globals are initialised in
// the order they stand. The literal is broken after \x9C because a hex escape takes in each hex
// digit that follows, and the C of "Configure" is one.
const std::string kOutlookLong =
    kOutlookShort +
    "\n\nYou can also click \xE2\x80\x9C"
    "Configure default signatures\xE2\x80\x9D below to "
    "automatically configure the new default signatures in Outlook.\n\nCaution:\n- Close any "
    "open Outlook windows and dialogs before configuring the default signatures.\n- Security "
    "dialogs may appear when configuring the default signatures.\n- Do not use Outlook while the "
    "default signatures are being configured.\n- You must manually close the Signatures dialog "
    "in Outlook.";

// Renders the dialog's text and reads the handler's log against one fake mail client. The texts
// follow outlook.client, which a test may switch at any point; a test that sets nothing gets the
// Outlook row.
class ThunderbirdTextsTest : public ::testing::Test {
  protected:
    // The default account outlives a handler, and once it is known a new handler no longer asks
    // for it. Without the reset, an earlier test would take the "Getting default ..." entries out
    // of this one's log.
    ThunderbirdTextsTest() { resetDefaultAccountForTesting(); }
    ~ThunderbirdTextsTest() override { resetDefaultAccountForTesting(); }

    // The dialog's text for the actions, with the setting as given.
    std::string message(SignatureAction newAction, SignatureAction replyAction, bool allow) {
        // Written before the Config is built, and with an explicit 0 or 1, so that a value from an
        // earlier call in the same test does not carry over.
        testing::writeFile(
            sandbox.home() / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                "Corvane Quillary Agent.txt",
            allow ? "AllowConfigureDefaultSignatures=1\n" : "AllowConfigureDefaultSignatures=0\n");
        Config config(ConfigSources::fromPlatform("Quillary Agent", nullptr));
        // The lambda hands out a reference to the local config, so config must be declared before
        // the dialog and outlive it.
        ApplyViewController dialog([&]() -> const Config& { return config; }, outlook);
        SignatureDescriptor descriptor;
        descriptor.defaultSignatureAction = newAction;
        descriptor.replySignatureAction = replyAction;
        // The actions must be in place before updateMessage(), which works out the text that
        // messageText() then returns.
        dialog.signature = descriptor;
        dialog.updateMessage();
        return dialog.messageText();
    }

    testing::Sandbox sandbox;
    FakeOutlook outlook;
};

// The text depends on both the actions and the setting: nothing to change gives one sentence, a
// change with the setting off gives the steps, and a change with it on adds the paragraph about
// the button.
TEST_F(ThunderbirdTextsTest, TheDialogGivesThunderbirdsStepsAndTheSandboxKeepsItsTexts) {
    using enum SignatureAction;
    EXPECT_EQ(message(dontchange, dontchange, true),
              "Your Outlook signatures are configured not to be changed.");
    EXPECT_EQ(message(change, dontchange, false), kOutlookShort);
    EXPECT_EQ(message(change, change, true), kOutlookLong);

    // message() builds a new dialog on each call, so switching the pointer here is enough to
    // change the client for the calls below.
    outlook.client = &mailclient::thunderbird::kRow;
    EXPECT_EQ(message(dontchange, dontchange, true),
              "Your Thunderbird signatures are configured not to be changed.");
    const std::string shortText = message(change, dontchange, false);
    EXPECT_EQ(shortText, mailclient::thunderbird::kRow.texts.updatedText);
    const std::string longText = message(change, change, true);
    EXPECT_EQ(longText, ApplyViewController::longText(mailclient::thunderbird::kRow));
    // The long text must be the short one, a blank line and then more, as it is for Outlook.
    EXPECT_TRUE(longText.starts_with(shortText + "\n\n"));
    // Catches an Outlook sentence left in the Thunderbird texts, which the comparisons above would
    // miss because they take their expected value from the row itself.
    for (const std::string& text : {shortText, longText}) {
        EXPECT_EQ(text.find("Outlook"), std::string::npos) << text;
        EXPECT_NE(text.find("Account Settings"), std::string::npos) << text;
    }
    EXPECT_NE(longText.find("\xE2\x80\x9C"
                            "Configure default signatures\xE2\x80\x9D"),
              std::string::npos);
    EXPECT_EQ(longText.find("Caution"), std::string::npos) << "no automation to warn about";
}

TEST_F(ThunderbirdTextsTest, TheLogNamesTheInstalledClientAlsoWhenItCannotBeReached) {
    // Every entry that names the client, on its success and its failure paths.
    const auto entries = [&](const mailclient::MailClientRow& client, bool reachable) {
        // Each run must ask for the account anew. If the first run's account stayed known, the
        // later lists would lack their account entries.
        resetDefaultAccountForTesting();
        // Removed so that the list returned holds the entries of this run and not those of the
        // runs before it.
        std::filesystem::remove(sandbox.logFile());
        outlook.client = &client;
        outlook.reachable = reachable;
        {
            OutlookHandler handler(outlook);
            // Construction never reads a signature, so the fifth failure entry needs this call.
            // When the client is reachable the call would log a "needs update" line, which names
            // no client.
            if (!reachable) handler.newSignatureNeedsUpdate("<p>x</p>");
        }
        return sandbox.logMessages();
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(entries(mailclient::sandbox::kRow, true),
              (Lines{"Outlook 16.0 is installed", "Getting default Outlook account name",
                     "Successfully got default Outlook account name: user@example.com"}));
    // The two version lines differ in their capital letter and are both expected: outlookVersion()
    // logs the first, and construction adds the second when it gets no version.
    EXPECT_EQ(entries(mailclient::sandbox::kRow, false),
              (Lines{"Error: cannot get Outlook version", "Error: Cannot get Outlook version",
                     "Getting default Outlook account name",
                     "Error: cannot get default Outlook account name",
                     "Error: cannot get default Outlook signature"}));
    // The version is still the fake's 16.0; just the name comes from the row.
    EXPECT_EQ(entries(mailclient::thunderbird::kRow, true),
              (Lines{"Thunderbird 16.0 is installed", "Getting default Thunderbird account name",
                     "Successfully got default Thunderbird account name: user@example.com"}));
    EXPECT_EQ(
        entries(mailclient::thunderbird::kRow, false),
        (Lines{"Error: cannot get Thunderbird version", "Error: Cannot get Thunderbird version",
               "Getting default Thunderbird account name",
               "Error: cannot get default Thunderbird account name",
               "Error: cannot get default Thunderbird signature"}));
}

// Runs over the registered rows, so a client added to mailClientRows() is checked here without a
// change to the test.
TEST_F(ThunderbirdTextsTest, AnUnreadableDefaultNamesTheClient) {
    for (const mailclient::MailClientRow* client : mailclient::mailClientRows()) {
        SCOPED_TRACE(client->word);
        outlook.client = client;
        OutlookHandler handler(outlook);
        // Cut off after construction, and the log removed next, so that the failed read is the one
        // entry left.
        outlook.reachable = false;
        std::filesystem::remove(sandbox.logFile());
        // A default that cannot be read counts as outdated, so the caller writes it again.
        EXPECT_TRUE(handler.newSignatureNeedsUpdate("<p>n</p>"));
        EXPECT_EQ(sandbox.logMessages(),
                  std::vector<std::string>{"Error: cannot get default " +
                                           std::string(client->texts.name) + " signature"});
        // Lets the next client's handler be built while the script object answers.
        outlook.reachable = true;
    }
}

TEST_F(ThunderbirdTextsTest, RelativeUrlsAndTheMissingPickerAreSaidOnlyInThunderbirdMode) {
    const std::string relative = "<p>Alice</p><img alt=x src=\"logo.png\">";
    // Holds data:, https:, mailto: and cid: references, in both kinds of quotes. None of them is
    // relative, so none may cause a warning.
    const std::string fine =
        "<img src=\"data:image/png;base64,AA==\"><a href=\"https://x.example\">"
        "x</a><a href=\"mailto:a@x.example\">m</a><img src='cid:logo'>";
    const auto entries = [&](const mailclient::MailClientRow& client) {
        resetDefaultAccountForTesting();
        outlook.client = &client;
        OutlookHandler handler(outlook);
        // Drops the construction entries, leaving those of the three creations.
        std::filesystem::remove(sandbox.logFile());
        handler.createDefaultNewSignature(relative);
        handler.createSignature("Sales", fine);
        handler.createSignature("Support", "<a href=\"../help.html\">help</a>");
        return sandbox.logMessages();
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(entries(mailclient::sandbox::kRow),
              (Lines{"Creating default new email signature",
                     "Created default new email signature successfully", "Creating signature Sales",
                     "Created signature Sales successfully", "Creating signature Support",
                     "Created signature Support successfully"}));
    // The note is expected once, after Sales, the first signature with a name of its own. The
    // default signature before it and Support after it do not bring it up.
    const std::string note(mailclient::thunderbird::kRow.texts.additionalSignaturesNote);
    EXPECT_EQ(entries(mailclient::thunderbird::kRow),
              (Lines{"Creating default new email signature",
                     "Created default new email signature successfully",
                     "Warning: signature Default New Email Signature refers to the relative URL "
                     "\"logo.png\", which Thunderbird cannot load: use an http(s) or a data: URL",
                     "Creating signature Sales", "Created signature Sales successfully", note,
                     "Creating signature Support", "Created signature Support successfully",
                     "Warning: signature Support refers to the relative URL \"../help.html\", "
                     "which Thunderbird cannot load: use an http(s) or a data: URL"}));
    // The list above takes the note from the row and would accept any wording, so its meaning is
    // checked separately.
    EXPECT_THAT(note, ::testing::HasSubstr("no signature picker"));
}

TEST_F(ThunderbirdTextsTest, TheNothingAssignedAlertNamesTheClient) {
    // The log entries are put together with these names, so a changed name changes the messages
    // too.
    EXPECT_EQ(mailclient::sandbox::kRow.texts.name, "Outlook");
    EXPECT_EQ(mailclient::thunderbird::kRow.texts.name, "Thunderbird");
}

TEST_F(ThunderbirdTextsTest, TheLogNamesTheInstalledClient) {
    { OutlookHandler sandboxed(outlook); }
    outlook.client = &mailclient::thunderbird::kRow;
    outlook.version = "153.9.0";
    { OutlookHandler thunderbird(outlook); }
    // Both handlers wrote to the same log, so the entries of the two clients stand side by side
    // here.
    const auto messages = sandbox.logMessages();
    EXPECT_THAT(messages, Contains("Outlook 16.0 is installed"));
    EXPECT_THAT(messages, Contains("Thunderbird 153.9.0 is installed"));
    // Guards against a name kept from the first handler being joined to the version read by the
    // second.
    EXPECT_THAT(messages, Not(Contains("Outlook 153.9.0 is installed")));
}

}  // namespace
}  // namespace quillary
