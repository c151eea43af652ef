// The texts that name the mail client when the script object keeps Evolution's signatures.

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

// Checks that the wording a user or the log gets follows the mail client set on the fake Outlook.
// Each test points outlook.client at Evolution's row, then runs the apply dialog through message()
// or builds an OutlookHandler and reads the sandbox's log. The default account is kept outside the
// fixture, so it is reset both before and after each test.
class EvolutionTextsTest : public ::testing::Test {
  protected:
    EvolutionTextsTest() { resetDefaultAccountForTesting(); }
    ~EvolutionTextsTest() override { resetDefaultAccountForTesting(); }

    std::string message(SignatureAction newAction, SignatureAction replyAction, bool allow) {
        // The settings file has to be in the sandbox's home before Config is built from the
        // platform's sources below.
        testing::writeFile(
            sandbox.home() / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                "Corvane Quillary Agent.txt",
            allow ? "AllowConfigureDefaultSignatures=1\n" : "AllowConfigureDefaultSignatures=0\n");
        Config config(ConfigSources::fromPlatform("Quillary Agent", nullptr));
        // The dialog gets a function that returns a reference to the local config, which is
        // declared first and so outlives the dialog.
        ApplyViewController dialog([&]() -> const Config& { return config; }, outlook);
        SignatureDescriptor descriptor;
        descriptor.defaultSignatureAction = newAction;
        descriptor.replySignatureAction = replyAction;
        dialog.signature = descriptor;
        dialog.updateMessage();
        return dialog.messageText();
    }

    testing::Sandbox sandbox;
    FakeOutlook outlook;
};

TEST_F(EvolutionTextsTest, TheDialogGivesEvolutionsSteps) {
    using enum SignatureAction;
    outlook.client = &mailclient::evolution::kRow;
    EXPECT_EQ(message(dontchange, dontchange, true),
              "Your Evolution signatures are configured not to be changed.");
    const std::string shortText = message(change, dontchange, false);
    EXPECT_EQ(shortText, mailclient::evolution::kRow.texts.updatedText);
    const std::string longText = message(change, change, true);
    EXPECT_EQ(longText, ApplyViewController::longText(mailclient::evolution::kRow));
    // The long text must begin with the whole short text and a blank line, so a change to the
    // short one has to show up in both.
    EXPECT_TRUE(longText.starts_with(shortText + "\n\n"));
    for (const std::string& text : {shortText, longText}) {
        // Neither text may name another client, and both must name Evolution's switch and the
        // signature to choose.
        EXPECT_EQ(text.find("Outlook"), std::string::npos) << text;
        EXPECT_EQ(text.find("Thunderbird"), std::string::npos) << text;
        EXPECT_NE(text.find("Include signature in new messages only"), std::string::npos);
        EXPECT_NE(text.find("Default New Email Signature"), std::string::npos);
    }
    EXPECT_EQ(longText.find("Caution"), std::string::npos) << "no automation to warn about";
}

TEST_F(EvolutionTextsTest, TheLogNamesEvolution) {
    outlook.client = &mailclient::evolution::kRow;
    outlook.version = "3.46.4-2+deb12u1";
    { OutlookHandler evolution(outlook); }
    // The handler above lives only in its own block, so it is already destroyed when the log is
    // read.
    EXPECT_THAT(sandbox.logMessages(), Contains("Evolution 3.46.4-2+deb12u1 is installed"));
}

}  // namespace
}  // namespace quillary
