#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "outlook/BundleScriptObjectProvider.h"
#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "tests/support/TestSupport.h"
#include "tools/scriptobject/MailStore.h"

namespace quillary {
namespace {

using scriptobject::MailStore;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kNew(OutlookHandler::kNewEmailSignatureName);
const std::string kReply(OutlookHandler::kReplyEmailSignatureName);
const std::string kAccount = "J\u00f6rg O'Brien <jorg.obrien@example.com>";

// An HTML signature of about 10 MB with an embedded image, and characters that a command line,
// a shell or a careless framing would mangle.
std::string largeSignature() {
    std::string image;
    image.reserve(10u << 20);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < (10u << 20); ++i) image += alphabet[(i * 7919) % alphabet.size()];
    return "<html><body>\r\n<p>Gr\u00fc\u00dfe, \"J\u00f6rg\" & 'team' \U0001F600 \U0001D11E</p>\n"
           "<img src=\"data:image/png;base64," +
           image + "\"/>\n\t</body></html>\n";
}

class ScriptObjectIntegrationTest : public ::testing::Test {
  protected:
    ScriptObjectIntegrationTest() { resetDefaultAccountForTesting(); }
    ~ScriptObjectIntegrationTest() override { resetDefaultAccountForTesting(); }

    MailStore store() const {
        auto opened = MailStore::open(storeFile);
        EXPECT_TRUE(opened.has_value()) << opened.error();
        return opened ? std::move(*opened) : *MailStore::open(sandbox.home() / "absent");
    }

    testing::Sandbox sandbox;
    std::filesystem::path storeFile = sandbox.home() / "store" / "MailStore.plist";
    testing::ScopedEnv storeEnv{"QUILLARY_MAILSTORE", storeFile.string()};
    platform::Bundle bundle{QUILLARY_TEST_BUNDLE_DIR};
    platform::PosixProcessLauncher launcher;
    BundleScriptObjectProvider provider{bundle, launcher};
};

TEST_F(ScriptObjectIntegrationTest, SignaturesRoundTripThroughTheRealScriptObject) {
    {
        MailStore seed = store();
        ASSERT_TRUE(seed.setVersion("16.78 (23102801)"));
        ASSERT_TRUE(seed.setDefaultAccount(kAccount));
        ASSERT_TRUE(seed.save());
    }
    OutlookHandler handler(provider);
    EXPECT_THAT(
        sandbox.logMessages(),
        ElementsAre("Outlook 16.78 (23102801) is installed", "Getting default Outlook account name",
                    "Successfully got default Outlook account name: " + kAccount));
    EXPECT_EQ(defaultAccount(), kAccount);

    const std::string large = largeSignature();
    const std::vector<std::string> names{
        "Sales \"EU\" / 'Nord' \\ $HOME `id` ; | & *",
        "line one\nline two\r\nthree",
        "\U0001F600 emoji \U0001D11E and \u00e9",
        "-n",
        "--help",
        " padded ",
        "",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string content = "<p>" + name + "</p>";
        ASSERT_TRUE(handler.createSignature(name, content));
        EXPECT_EQ(store().signature(name), content);
        EXPECT_EQ(provider.makeScriptObject()->getSignature(name), content);
    }
    EXPECT_EQ(store().signatures().size(), names.size());

    // Replacing keeps one entry per name, large content included.
    ASSERT_TRUE(handler.createSignature(names[0], large));
    EXPECT_EQ(store().signatures().size(), names.size());
    EXPECT_EQ(provider.makeScriptObject()->getSignature(names[0]), large);

    ASSERT_TRUE(handler.createDefaultNewSignature(large));
    ASSERT_TRUE(handler.createDefaultReplySignature("<p>Reply \u00e9</p>"));
    EXPECT_FALSE(handler.newSignatureNeedsUpdate(large));
    EXPECT_FALSE(handler.replySignatureNeedsUpdate("<p>Reply e\u0301</p>"));
    EXPECT_TRUE(handler.replySignatureNeedsUpdate("<p>Reply</p>"));

    handler.deleteSignature(names[1]);
    EXPECT_FALSE(store().signature(names[1]).has_value());
    handler.deleteDefaultReplySignature();
    EXPECT_FALSE(store().signature(kReply).has_value());
    EXPECT_TRUE(handler.replySignatureNeedsUpdate("<p>Reply \u00e9</p>"));

    using enum SignatureAction;
    ASSERT_TRUE(handler.applyDefaultSignatures(change, clear));
    EXPECT_EQ(store().defaultsFor(kAccount), (MailStore::Defaults{kNew, ""}));
    ASSERT_TRUE(handler.applyDefaultSignatures(dontchange, change));
    EXPECT_EQ(store().defaultsFor(kAccount), (MailStore::Defaults{kNew, kReply}));
    ASSERT_TRUE(handler.applyDefaultSignatures(clear, clear));
    EXPECT_EQ(store().defaultsFor(kAccount), (MailStore::Defaults{"", ""}));

    handler.deleteSignatures();
    EXPECT_TRUE(store().signatures().empty());
    EXPECT_EQ(store().version(), "16.78 (23102801)");
    const auto messages = sandbox.logMessages();
    EXPECT_THAT(messages, Contains("Email signatures removed successfully"));
    for (const std::string& message : messages) EXPECT_FALSE(message.starts_with("Warning: "));
}

TEST_F(ScriptObjectIntegrationTest, WithoutAStoreTheMailClientReadsAsNotInstalled) {
    OutlookHandler handler(provider);
    EXPECT_THAT(
        sandbox.logMessages(),
        ElementsAre("Error: cannot get Outlook version", "Error: Cannot get Outlook version",
                    "Getting default Outlook account name",
                    "Error: cannot get default Outlook account name"));
    EXPECT_TRUE(handler.newSignatureNeedsUpdate("<p>x</p>"));
    EXPECT_FALSE(std::filesystem::exists(storeFile));
}

TEST_F(ScriptObjectIntegrationTest, TheDefaultStoreLivesUnderTheBundleName) {
    testing::ScopedEnv noStore("QUILLARY_MAILSTORE", std::nullopt);
    OutlookHandler handler(provider);
    ASSERT_TRUE(handler.createSignature("Team", "<p>t</p>"));
    const auto file = sandbox.home() / "Library" / "Application Support" / "Corvane" /
                      bundle.name() / "MailStore.plist";
    ASSERT_FALSE(bundle.name().empty());
    auto opened = MailStore::open(file);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->signature("Team"), "<p>t</p>");
}

// A bundle of our own whose script object is a small shell script.
class ScriptedBundleTest : public ::testing::Test {
  protected:
    void writeScript(std::string_view body) {
        const auto script = folder / "OutlookScriptObj";
        testing::writeFile(script, "#!/bin/sh\n" + std::string(body) + "\n");
        ::chmod(script.c_str(), 0755);
    }

    testing::Sandbox sandbox;
    testing::TempDir folder;
    platform::Bundle bundle{folder.path()};
    platform::PosixProcessLauncher launcher;
};

TEST_F(ScriptedBundleTest, AMissingScriptCannotBeReached) {
    BundleScriptObjectProvider provider(bundle, launcher);
    EXPECT_EQ(provider.makeScriptObject(), nullptr);
    writeScript("exit 0");
    EXPECT_NE(provider.makeScriptObject(), nullptr);  // looked up afresh on every call
}

TEST_F(ScriptedBundleTest, TheScriptsOutcomeIsNotExamined) {
    writeScript("printf '15.2'; echo 'ignored complaint' >&2; exit 3");
    BundleScriptObjectProvider provider(bundle, launcher);
    EXPECT_EQ(provider.makeScriptObject()->getVersion(), "15.2");
    EXPECT_THAT(sandbox.logMessages(), IsEmpty());
}

TEST_F(ScriptedBundleTest, AHangingScriptIsStoppedAndReadsAsEmpty) {
    writeScript("exec tail -f /dev/null");
    BundleScriptObjectProvider provider(bundle, launcher, std::chrono::milliseconds(300));
    resetDefaultAccountForTesting();
    const auto started = std::chrono::steady_clock::now();
    OutlookHandler handler(provider);
    EXPECT_TRUE(handler.createSignature("Team", std::string(1 << 20, 'x')));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_THAT(
        sandbox.logMessages(),
        ElementsAre("Warning: the script object did not finish getVersion in time and was stopped",
                    "Error: cannot get Outlook version", "Error: Cannot get Outlook version",
                    "Getting default Outlook account name",
                    "Warning: the script object did not finish getDefaultAccount in time and was "
                    "stopped",
                    "Error: cannot get default Outlook account name", "Creating signature Team",
                    "Warning: the script object did not finish createSignature:content: in time "
                    "and was stopped",
                    "Created signature Team successfully"));
    resetDefaultAccountForTesting();
}

TEST_F(ScriptedBundleTest, AScriptThatCannotStartReadsAsEmpty) {
    writeScript("");
    ::chmod((folder / "OutlookScriptObj").c_str(), 0644);
    BundleScriptObjectProvider provider(bundle, launcher);
    EXPECT_EQ(provider.makeScriptObject()->getVersion(), "");
    auto messages = sandbox.logMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Warning: cannot run the script object for getVersion: "))
        << messages[0];
}

}  // namespace
}  // namespace quillary
