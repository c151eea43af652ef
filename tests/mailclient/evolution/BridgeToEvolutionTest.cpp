// The agent's bridge to Evolution: the provider's choice reaches the bundle's real script object,
// and an update and the apply dialog's button change Evolution's sources (here the files, as in a
// session without a bus).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailclient/evolution/EvolutionFolders.h"
#include "mailclient/evolution/EvolutionRow.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdRow.h"
#include "outlook/BundleScriptObjectProvider.h"
#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "settings/Config.h"
#include "tests/support/TestSupport.h"
#include "ui/ApplyViewController.h"

namespace quillary {
namespace {

using mailclient::MailClientChoice;
using ::testing::HasSubstr;

// Follows a signature from the agent's classes down to the identity file on disk. The fixture
// writes one identity into a sandbox home and builds a provider whose callback picks the mail
// client; OutlookHandler and ApplyViewController then work through that same provider. The test
// first creates both signatures, then applies them from the dialog, and judges the outcome by the
// log, the default account and the source file. Members are declared in the order they depend on
// each other, since the paths come from the sandbox and the provider uses the bundle, the launcher
// and the counter.
class BridgeToEvolutionTest : public ::testing::Test {
  protected:
    BridgeToEvolutionTest() {
        // The default account outlives a single test, so it is cleared before and after to keep
        // addresses from leaking between tests.
        resetDefaultAccountForTesting();
        testing::writeFile(sources / "id1.source",
                           "[Data Source]\nDisplayName=Alice\nEnabled=true\nParent=\n\n"
                           "[Mail Identity]\nAddress=alice@example.com\nSignatureUid=none\n");
    }
    ~BridgeToEvolutionTest() override { resetDefaultAccountForTesting(); }

    // Counts entries equal to the whole message, so a result of 1 proves both that it was logged
    // and that it was not repeated.
    std::size_t logged(std::string_view message) const {
        const auto all = sandbox.logMessages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }

    testing::Sandbox sandbox;
    std::filesystem::path sources = sandbox.home() / ".config" / "evolution" / "sources";
    // No bus and no store named by the agent's own environment: the provider's choice decides.
    testing::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", sandbox.home().string()};
    // Without this variable the configuration folder falls back to .config in the home folder,
    // where sources points.
    testing::ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    // The keyfile backend stores settings in a file, so changes last without the bus that dconf
    // needs for writing.
    testing::ScopedEnv settings{"GSETTINGS_BACKEND", "keyfile"};
    testing::ScopedEnv noClient{"QUILLARY_MAILCLIENT", std::nullopt};
    platform::Bundle bundle{QUILLARY_TEST_BUNDLE_DIR};
    platform::PosixProcessLauncher launcher;
    int choices = 0;
    BundleScriptObjectProvider provider{
        bundle, launcher, BundleScriptObjectProvider::kDefaultTimeout, [this] {
            ++choices;
            return MailClientChoice::resolve("auto", "", sandbox.home());
        }};
};

TEST_F(BridgeToEvolutionTest, UpdatesAndTheApplyButtonReachEvolution) {
    const std::string version = mailclient::evolution::installedEvolutionVersion();
    ASSERT_FALSE(version.empty()) << "Evolution is installed by scripts/install-deps.sh";
    {
        // The handler is gone before the dialog is made, so the dialog cannot lean on anything the
        // handler kept.
        OutlookHandler handler(provider);
        EXPECT_TRUE(handler.createDefaultNewSignature("<p>Alice, for new messages</p>"));
        EXPECT_TRUE(handler.createDefaultReplySignature("<p>Alice, for replies</p>"));
        // The same HTML was stored just above, so nothing is left to update.
        EXPECT_FALSE(handler.newSignatureNeedsUpdate("<p>Alice, for new messages</p>"));
    }
    EXPECT_EQ(&provider.mailClient(), &mailclient::evolution::kRow);
    EXPECT_EQ(logged("Using Evolution's mail identities"), 1u);
    EXPECT_EQ(logged("Evolution " + version + " is installed"), 1u);
    // The test sets this address nowhere itself; it matches the one in id1.source.
    EXPECT_EQ(defaultAccount(), "alice@example.com");

    // Written before the Config is built, so the setting is in place whenever it is read.
    testing::writeFile(sandbox.home() / "Library" / "Application Support" / "Corvane" /
                           "Quillary Agent" / "Corvane Quillary Agent.txt",
                       "AllowConfigureDefaultSignatures=1\n");
    Config settingsFile(ConfigSources::fromPlatform("Quillary Agent", nullptr));
    ApplyViewController dialog([&]() -> const Config& { return settingsFile; }, provider);
    SignatureDescriptor descriptor;
    // Asking to change both signatures forces the conflict: one identity holds one signature, so
    // the one for new messages wins and the warning below names the loser.
    descriptor.defaultSignatureAction = SignatureAction::change;
    descriptor.replySignatureAction = SignatureAction::change;
    dialog.signature = descriptor;
    dialog.address = "alice@example.com";
    dialog.updateMessage();
    EXPECT_EQ(dialog.messageText(), ApplyViewController::longText(mailclient::evolution::kRow));
    dialog.applyTappedWithSender();
    EXPECT_EQ(logged("Warning: Evolution has one signature per identity: replies and forwards "
                     "from alice@example.com get Default New Email Signature instead of Default "
                     "Reply Forward Email Signature"),
              1u);
    EXPECT_EQ(logged("Signatures applied successfully with automation"), 1u);
    // The fixture started with SignatureUid=none, so finding the uid derived from the new-message
    // signature's name shows that the button changed the file.
    EXPECT_THAT(testing::readFile(sources / "id1.source"),
                HasSubstr("SignatureUid=" + mailclient::evolution::EvolutionStore::signatureUid(
                                                OutlookHandler::kNewEmailSignatureName)));
    EXPECT_EQ(choices, 1) << "chosen once for the provider's life";
    EXPECT_EQ(logged("Using Evolution's mail identities"), 1u) << "said once";
}

}  // namespace
}  // namespace quillary
