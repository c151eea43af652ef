// The agent's bridge to a Thunderbird profile: the provider tells the bundle's real script object
// which store to keep, the update's operations and the apply dialog's button reach the profile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdInstallation.h"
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
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the provider, the handler and the apply dialog against a home folder made for the test,
// with one Thunderbird profile in it, and judges them by the profile's files and the log. A test
// builds a provider from a mail client setting, drives it through a handler or the dialog, then
// compares whole log messages and file contents. The default account is shared by the whole
// process and outlives a handler, so it is reset around each test and between runs within one. The
// log also adds up over a test, so runs that count messages on their own delete it first.
class BridgeToThunderbirdTest : public ::testing::Test {
  protected:
    BridgeToThunderbirdTest() {
        resetDefaultAccountForTesting();
        testing::writeFile(profile / "prefs.js",
                           "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                           "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n"
                           "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                           "user_pref(\"mail.identity.id1.useremail\", \"alice@example.com\");\n");
        // The relative path is taken from the folder of profiles.ini, which gives the same folder
        // as the member profile.
        testing::writeFile(sandbox.home() / ".thunderbird" / "profiles.ini",
                           "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n");
    }
    ~BridgeToThunderbirdTest() override { resetDefaultAccountForTesting(); }

    // A provider whose choice comes from the settings `mailClient`, counting the questions.
    BundleScriptObjectProvider providerFor(std::string mailClient, std::string profile = "") {
        return BundleScriptObjectProvider(
            bundle, launcher, BundleScriptObjectProvider::kDefaultTimeout,
            [this, mailClient, profile] {
                // The function captures this, so a provider must not outlive the fixture; the two
                // settings are copied and may be temporaries.
                ++choices;
                return MailClientChoice::resolve(mailClient, profile, sandbox.home());
            });
    }
    std::size_t logged(std::string_view message) const {
        const auto all = sandbox.logMessages();
        // Counts messages equal to the whole text, so a longer message that merely contains it
        // does not count.
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }

    // Must stay the first member: profile and store are initialised from its home folder, and it
    // is destroyed after them.
    testing::Sandbox sandbox;
    std::filesystem::path profile = sandbox.home() / ".thunderbird" / "abc.default";
    // The agent's own environment names no store: the provider's choice must reach the script.
    testing::ScopedEnv noClient{"QUILLARY_MAILCLIENT", std::nullopt};
    testing::ScopedEnv noProfile{"QUILLARY_THUNDERBIRD_PROFILE", std::nullopt};
    // Names a sandbox store explicitly, which keeps the fallback to it free of the warning the
    // last test looks for. Its path is also where a wrong fallback would show up as a file.
    testing::ScopedEnv store{"QUILLARY_MAILSTORE", (sandbox.home() / "MailStore.sqlite").string()};
    platform::Bundle bundle{QUILLARY_TEST_BUNDLE_DIR};
    platform::PosixProcessLauncher launcher;
    int choices = 0;
};

TEST_F(BridgeToThunderbirdTest, UpdatesAndTheApplyButtonReachTheProfile) {
    auto provider = providerFor("auto");
    {
        OutlookHandler handler(provider);
        EXPECT_TRUE(handler.createDefaultNewSignature("<p>Alice, for new messages</p>"));
        EXPECT_TRUE(handler.createDefaultReplySignature("<p>Alice, for replies</p>"));
        // The same HTML was stored two lines above, so a false here means it was read back from
        // the store and compared equal.
        EXPECT_FALSE(handler.newSignatureNeedsUpdate("<p>Alice, for new messages</p>"));
    }
    // The version is read from the installation found on this machine, since the log message has
    // to match it whatever it is.
    const std::string version = mailclient::thunderbird::applicationVersion(
        mailclient::thunderbird::thunderbirdInstallations(sandbox.home()).front().applicationIni());
    ASSERT_FALSE(version.empty()) << "Thunderbird is installed by scripts/install-deps.sh";
    EXPECT_EQ(logged("Using the Thunderbird profile " + profile.string()), 1u);
    EXPECT_EQ(logged("Thunderbird " + version + " is installed"), 1u);
    EXPECT_EQ(defaultAccount(), "alice@example.com");
    const auto signatures = profile / "Corvane Quillary Agent" / "Signatures";
    // The file name spells Default New Email Signature with ^ before each capital letter and + for
    // each space.
    EXPECT_EQ(testing::readFile(signatures / "^default+^new+^email+^signature.html"),
              "<p>Alice, for new messages</p>");

    // The dialog's button sets both defaults in the profile, with no automation at all.
    testing::writeFile(sandbox.home() / "Library" / "Application Support" / "Corvane" /
                           "Quillary Agent" / "Corvane Quillary Agent.txt",
                       "AllowConfigureDefaultSignatures=1\n");
    Config config(ConfigSources::fromPlatform("Quillary Agent", nullptr));
    // The dialog gets the settings through a reference to config, so config has to be declared
    // first and outlive it. It shares the handler's provider, which is what the count of choices
    // at the end relies on.
    ApplyViewController dialog([&]() -> const Config& { return config; }, provider);
    SignatureDescriptor descriptor;
    // Both defaults are asked for although an identity holds only one signature; that is what
    // brings up the warning about replies below.
    descriptor.defaultSignatureAction = SignatureAction::change;
    descriptor.replySignatureAction = SignatureAction::change;
    dialog.signature = descriptor;
    dialog.address = "alice@example.com";
    // The signature and the address are set before this call and the tap, which work from them.
    dialog.updateMessage();
    EXPECT_EQ(dialog.messageText(), ApplyViewController::longText(mailclient::thunderbird::kRow));
    dialog.applyTappedWithSender();
    EXPECT_EQ(logged("Automation will set both signatures"), 1u);
    EXPECT_EQ(logged("Warning: Thunderbird has one signature per identity: replies and forwards "
                     "from alice@example.com get Default New Email Signature instead of Default "
                     "Reply Forward Email Signature"),
              1u);
    EXPECT_EQ(logged("Signatures applied successfully with automation"), 1u);
    // Thunderbird is not running: prefs.js alone carries the change.
    EXPECT_FALSE(std::filesystem::exists(profile / "user.js"));
    // One signature serves both cases: the first preference attaches it to the identity, the
    // second keeps it on replies.
    EXPECT_THAT(testing::readFile(profile / "prefs.js"),
                AllOf(HasSubstr("user_pref(\"mail.identity.id1.attach_signature\", true);"),
                      HasSubstr("user_pref(\"mail.identity.id1.sig_on_reply\", true);")));

    EXPECT_EQ(choices, 1) << "chosen once for the provider's life";
    EXPECT_EQ(logged("Using the Thunderbird profile " + profile.string()), 1u)
        << "said once, however many bridges follow";
}

TEST_F(BridgeToThunderbirdTest, AProfileThatCannotBeFoundFailsEverySelectorAndWritesNothing) {
    // The user's default profile is there; the named one is not, so nothing may go to either.
    testing::writeFile(sandbox.home() / ".thunderbird" / "profiles.ini",
                       "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n"
                       "[Profile1]\nName=work\nIsRelative=1\nPath=gone.work\n");
    // Kept to show at the end that the default profile's preferences are the same byte for byte.
    const std::string prefsBefore = testing::readFile(profile / "prefs.js");
    const std::string problem = (sandbox.home() / ".thunderbird" / "gone.work").string() +
                                ": the Thunderbird profile does not exist";
    struct Case {
        const char* mailClient;
        std::string profile;
    };
    // The profile is given by name under both settings and then by full path; all three lead to
    // the missing gone.work folder and so to the same problem text.
    for (const Case& c :
         {Case{"thunderbird", "work"}, Case{"auto", "work"},
          Case{"thunderbird", (sandbox.home() / ".thunderbird" / "gone.work").string()}}) {
        // The parentheses make the right side a std::string first, as two C strings cannot be
        // added; the first trace reads thunderbird work.
        SCOPED_TRACE(c.mailClient + (" " + c.profile));
        resetDefaultAccountForTesting();
        // The counts below are exact and per case, so the messages of the case before must be
        // gone.
        std::filesystem::remove(sandbox.logFile());
        // A provider keeps its choice for life, so each case needs a new one.
        auto provider = providerFor(c.mailClient, c.profile);
        {
            OutlookHandler handler(provider);
            EXPECT_FALSE(handler.createDefaultNewSignature("<p>n</p>"));
            EXPECT_FALSE(handler.createSignature("Sales", "<p>s</p>"));
            // This call's result is not looked at; its failure is checked through the log entry
            // about removing signatures.
            handler.deleteSignatures();
        }
        const auto messages = sandbox.logMessages();
        // The failed search is logged once for the provider, while the problem itself comes back
        // for the selectors called afterwards.
        EXPECT_EQ(logged("Error: cannot find the Thunderbird profile: " + problem), 1u);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Error: Thunderbird: " + problem), 5)
            << "the one error of every selector";
        for (const char* entry :
             {"Error: cannot get Thunderbird version", "Error: Cannot get Thunderbird version",
              "Getting default Thunderbird account name",
              "Error: cannot get default Thunderbird account name",
              "Error: failed to create default new email signature",
              "Error: failed to create signature Sales", "Error: couldn't remove email signatures"})
            EXPECT_THAT(messages, Contains(entry));
        // Even when the store cannot be found, the messages must speak of Thunderbird, the client
        // that was asked for.
        EXPECT_THAT(messages, Not(Contains(HasSubstr("Outlook version"))));
        EXPECT_THAT(messages, Not(Contains(HasSubstr("Outlook account"))));
        EXPECT_EQ(defaultAccount(), std::nullopt);
    }
    // Checked after all three cases, so a write to the default profile by any one of them would
    // show.
    EXPECT_FALSE(std::filesystem::exists(profile / "Corvane Quillary Agent"));
    EXPECT_FALSE(std::filesystem::exists(profile / "user.js"));
    EXPECT_EQ(testing::readFile(profile / "prefs.js"), prefsBefore);
    EXPECT_FALSE(std::filesystem::exists(sandbox.home() / "MailStore.sqlite"))
        << "no quiet fallback to the sandbox";
}

TEST_F(BridgeToThunderbirdTest, SeveralInstallationsThatCannotBeToldApartAskForTheSetting) {
    // Two installations' sections, and neither profile says which program last used it.
    testing::writeFile(sandbox.home() / ".thunderbird" / "other.default" / "prefs.js", "");
    const auto ini = sandbox.home() / ".thunderbird" / "profiles.ini";
    // Replaces the fixture's list: each installation has a different default profile, so the
    // sections alone do not settle which one to use.
    testing::writeFile(ini,
                       "[InstallAAAA]\nDefault=other.default\n[InstallBBBB]\nDefault=abc.default\n"
                       "[Profile0]\nPath=other.default\n[Profile1]\nPath=abc.default\n");
    auto provider = providerFor("auto");
    {
        OutlookHandler handler(provider);
        EXPECT_FALSE(handler.createSignature("Sales", "<p>s</p>"));
    }
    // The warning names the folder that holds application.ini, which depends on the machine and is
    // therefore looked up.
    const std::string installation =
        mailclient::thunderbird::thunderbirdInstallations(sandbox.home())
            .front()
            .applicationIni()
            .parent_path()
            .string();
    EXPECT_EQ(logged("Warning: cannot tell which Thunderbird profile to use: " + ini.string() +
                     ": lists the profiles of 2 Thunderbird installations and none of them was "
                     "last used by " +
                     installation + ": set ThunderbirdProfile to the profile to use"),
              1u);
    // Neither candidate may be touched: with no clear answer the creation fails instead of picking
    // one.
    EXPECT_FALSE(std::filesystem::exists(profile / "Corvane Quillary Agent"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.home() / ".thunderbird" / "other.default" /
                                         "Corvane Quillary Agent"));
}

TEST_F(BridgeToThunderbirdTest, TheSandboxChoiceLeavesTheLogAsItWas) {
    // Returns the messages of one run only, by resetting the account and the log first, so that
    // two runs can be compared as a whole.
    const auto run = [this](ScriptObjectProvider& provider) {
        resetDefaultAccountForTesting();
        std::filesystem::remove(sandbox.logFile());
        OutlookHandler handler(provider);
        handler.createSignature("Sales", "<p>s</p>");
        return sandbox.logMessages();
    };
    // Built without a choice function, this provider gives the log the others are measured
    // against.
    BundleScriptObjectProvider plain(bundle, launcher);
    const auto before = run(plain);
    std::filesystem::remove_all(sandbox.home() / ".thunderbird");  // auto finds no Thunderbird
    auto chosen = providerFor("auto");
    // Compares the complete lists, so an added, missing or reordered message fails the test.
    EXPECT_EQ(run(chosen), before);
    EXPECT_THAT(before, Not(Contains(HasSubstr("Thunderbird"))));
    EXPECT_THAT(before, Contains("Created signature Sales successfully"));
    auto sandboxed = providerFor("sandbox");
    EXPECT_EQ(run(sandboxed), before);

    // Without a store of its own choosing the user is told that no mail client reads it.
    testing::ScopedEnv noStore{"QUILLARY_MAILSTORE", std::nullopt};
    // With QUILLARY_MAILSTORE unset, the same auto setting that was silent above now has to warn.
    auto unseen = providerFor("auto");
    const auto told = run(unseen);
    const auto home = sandbox.home().string();
    // Spells out every place that was searched and the path of the store used instead, which takes
    // its folder from the bundle's name.
    const std::string warning =
        "Warning: no supported mail client was found for this user (no Thunderbird profiles.ini"
        ", no Evolution mail identity and no KMail identity with an address in " +
        home + "/.thunderbird/profiles.ini, " + home +
        "/snap/thunderbird/common/.thunderbird/profiles.ini, " + home +
        "/.var/app/org.mozilla.Thunderbird/.thunderbird/profiles.ini, " + home +
        "/.config/evolution/sources or " + home +
        "/.config/emailidentities): the sandbox store at " + home +
        "/Library/Application Support/Corvane/" + bundle.name() +
        "/MailStore.sqlite is used, which no mail client reads";
    EXPECT_EQ(std::count(told.begin(), told.end(), warning), 1) << ::testing::PrintToString(told);
    EXPECT_THAT(told, Contains(HasSubstr(" is installed"))) << "the store it makes answers";
    // Asking for the sandbox by name brings no warning, even though the environment still names no
    // store.
    auto chosenSandbox = providerFor("sandbox");
    EXPECT_THAT(run(chosenSandbox), Not(Contains(warning)));
}

}  // namespace
}  // namespace quillary
