/*
 * Checks a mail store kept in a property list file: the answers to selectors, and what they leave
 * on disk. The fixture hands the store's path to runSelector for every request and then loads the
 * file afresh, so the assertions see what was saved and not a copy in memory. A missing file
 * stands for an empty library, while a damaged file or a bad request has to fail with the bytes on
 * disk unchanged. The last tests start the program itself, which gets its arguments on standard
 * input and finds the same store through an environment variable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outlook/OutlookHandler.h"
#include "outlook/ScriptObjectWire.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "tests/support/TestSupport.h"
#include "tools/scriptobject/MailStore.h"
#include "tools/scriptobject/ScriptObjectCommands.h"

namespace quillary::scriptobject {
namespace {

using ::testing::HasSubstr;
using Defaults = MailStore::Defaults;

// The apply selectors carry only an account, so the signature names they write are these fixed
// ones.
const std::string kNew(OutlookHandler::kNewEmailSignatureName);
const std::string kReply(OutlookHandler::kReplyEmailSignatureName);

// Arguments that fit every selector's arity.
std::vector<std::string> argumentsFor(const scriptwire::Selector& selector) {
    // An arity of 2 gives arg0 and arg1. With the right number of arguments, a failing selector
    // has failed for some other reason.
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < selector.arity; ++i) arguments.push_back("arg" + std::to_string(i));
    return arguments;
}

class MailStoreTest : public ::testing::Test {
  protected:
    std::expected<std::string, std::string> run(std::string_view selector,
                                                std::vector<std::string> arguments = {}) {
        return runSelector(store, selector, arguments);
    }
    MailStore reopened() {
        auto opened = MailStore::open(store);
        EXPECT_TRUE(opened.has_value()) << opened.error();
        // A failed opening is recorded but does not end the test, so an empty library from a path
        // that does not exist is returned in its place.
        return opened ? std::move(*opened) : *MailStore::open(dir / "none.plist");
    }

    testing::TempDir dir;
    // Initialised from dir, which therefore has to be declared before it. The folders below dir do
    // not exist at the start of a test.
    std::filesystem::path store = dir / "Corvane" / "Quillary Agent" / "MailStore.plist";
};

TEST_F(MailStoreTest, AMissingStoreIsAnEmptyLibraryAndReadsCreateNothing) {
    // The two deletions belong here too: with nothing to delete they succeed and write nothing.
    for (const auto& selector :
         {scriptwire::kGetVersion, scriptwire::kGetDefaultAccount, scriptwire::kGetSignature,
          scriptwire::kDeleteSignature, scriptwire::kDeleteSignatures}) {
        SCOPED_TRACE(selector);
        auto result = run(selector, argumentsFor(*scriptwire::findSelector(selector)));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, "");
        EXPECT_FALSE(std::filesystem::exists(store.parent_path()));
    }
    // The first change creates the folders too.
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"Team", "<p>t</p>"}).has_value());
    EXPECT_EQ(reopened().signatures(), (std::map<std::string, std::string>{{"Team", "<p>t</p>"}}));
}

TEST_F(MailStoreTest, SelectorsReadAndChangeTheLibrary) {
    // The store starts without a Signatures entry and has two keys that no selector here reads or
    // sets, KeptAsItIs at the top and Other inside an account.
    testing::writeFile(store, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Version</key><string>16.78</string>
<key>DefaultAccount</key><string>anna@example.com</string>
<key>KeptAsItIs</key><integer>7</integer>
<key>DefaultSignatures</key><dict>
  <key>anna@example.com</key><dict><key>Other</key><true/></dict>
</dict>
</dict></plist>)");
    EXPECT_EQ(run(scriptwire::kGetVersion), "16.78");
    EXPECT_EQ(run(scriptwire::kGetDefaultAccount), "anna@example.com");

    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", "<p>a</p>"}));
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"B", "<p>b</p>"}));
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", "<p>a2</p>"}));
    EXPECT_EQ(reopened().signatures(),
              (std::map<std::string, std::string>{{"A", "<p>a2</p>"}, {"B", "<p>b</p>"}}));
    EXPECT_EQ(run(scriptwire::kGetSignature, {"A"}), "<p>a2</p>");
    EXPECT_EQ(run(scriptwire::kGetSignature, {"missing"}), "");

    // Each apply selector from the same starting point.
    const std::vector<std::pair<std::string_view, Defaults>> applies{
        {scriptwire::kApplySignaturesFor, {kNew, kReply}},
        {scriptwire::kApplyNoneSignaturesFor, {"", ""}},
        {scriptwire::kApplyDefaultNewSignatureFor, {kNew, "R"}},
        {scriptwire::kApplyNoneDefaultNewSignatureFor, {"", "R"}},
        {scriptwire::kApplyDefaultReplySignatureFor, {"N", kReply}},
        {scriptwire::kApplyNoneDefaultReplySignatureFor, {"N", ""}},
    };
    for (const auto& [selector, expected] : applies) {
        SCOPED_TRACE(selector);
        // Each round starts from N and R, which no selector writes, so a side that still shows its
        // letter was left alone: applying only the new signature ends with the fixed name and R.
        // The change has to be saved before run(), which reads the file, and the result is read by
        // reopening because this copy is out of date by then.
        MailStore mail = reopened();
        ASSERT_TRUE(mail.setDefaults("anna@example.com", {"N", "R"}));
        ASSERT_TRUE(mail.save());
        ASSERT_TRUE(run(selector, {"anna@example.com"}));
        EXPECT_EQ(reopened().defaultsFor("anna@example.com"), expected);
    }
    // A first apply for an unknown account writes both entries.
    ASSERT_TRUE(run(scriptwire::kApplyDefaultNewSignatureFor, {"new@example.com"}));
    EXPECT_EQ(reopened().defaultsFor("new@example.com"), (Defaults{kNew, ""}));

    ASSERT_TRUE(run(scriptwire::kDeleteSignature, {"A"}));
    EXPECT_EQ(reopened().signatures().count("A"), 0u);
    ASSERT_TRUE(run(scriptwire::kDeleteSignatures));
    EXPECT_TRUE(reopened().signatures().empty());

    // What the store does not know about survives every rewrite.
    const std::string xml = testing::readFile(store);
    EXPECT_THAT(xml, HasSubstr("<key>KeptAsItIs</key>"));
    EXPECT_THAT(xml, HasSubstr("<key>Other</key>"));
    EXPECT_EQ(reopened().version(), "16.78");
}

TEST_F(MailStoreTest, ADamagedStoreIsNeverOverwritten) {
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // The samples go from text that is no property list to a wrong type at each level: the root,
    // Version, the Signatures container, a signature's content, an account's entry and its New
    // value. Note the empty string: a file that exists but is empty counts as damaged, whereas a
    // missing one is an empty library.
    const std::vector<std::string> damaged{
        "",
        "this is not a property list",
        head + "<dict><key>Signatures</key><dict><key>A</key><string>a</string>",  // cut off
        head + "<array><string>x</string></array></plist>",
        head + "<dict><key>Version</key><integer>16</integer></dict></plist>",
        head + "<dict><key>DefaultAccount</key><dict/></dict></plist>",
        head + "<dict><key>Signatures</key><array/></dict></plist>",
        head +
            "<dict><key>Signatures</key><dict><key>A</key><integer>1</integer></dict></dict></"
            "plist>",
        head + "<dict><key>DefaultSignatures</key><string>x</string></dict></plist>",
        head +
            "<dict><key>DefaultSignatures</key><dict><key>a@b</key><string>x</string></dict></"
            "dict></plist>",
        head +
            "<dict><key>DefaultSignatures</key><dict><key>a@b</key><dict><key>New</key><true/></"
            "dict></dict></dict></plist>",
    };
    for (const std::string& content : damaged) {
        SCOPED_TRACE(content);
        testing::writeFile(store, content);
        // Every selector has to fail, the reads included. getVersion fails even where only
        // Signatures has the wrong type, so the whole store is checked before a request is
        // answered.
        for (const scriptwire::Selector& selector : scriptwire::kSelectors) {
            SCOPED_TRACE(selector.name);
            auto result = run(selector.name, argumentsFor(selector));
            ASSERT_FALSE(result.has_value());
            EXPECT_THAT(result.error(), HasSubstr(store.string()));
            EXPECT_EQ(testing::readFile(store), content);
        }
    }
}

TEST_F(MailStoreTest, BadRequestsFailAndChangeNothing) {
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", "<p>a</p>"}));
    const std::string before = testing::readFile(store);
    // The strings with a NUL are built with their length, as a plain literal would end at the NUL:
    // 3 + 1 + 4 = 8 bytes for the name. The other requests have an unknown selector, too few
    // arguments or too many.
    const std::vector<std::pair<std::string, std::vector<std::string>>> bad{
        {"noSuchSelector", {}},
        {"createSignature:content:", {"only a name"}},
        {"getVersion", {"unexpected"}},
        {"createSignature:content:", {std::string("nul\0name", 8), "c"}},
        {"createSignature:content:", {"n", std::string("nul\0content", 11)}},
        {"applySignaturesFor:", {std::string("a\0b", 3)}},
    };
    for (const auto& [selector, arguments] : bad) {
        SCOPED_TRACE(selector);
        EXPECT_FALSE(run(selector, arguments).has_value());
        EXPECT_EQ(testing::readFile(store), before);
    }
}

TEST(MailStorePath, FollowsTheEnvironmentAndTheBundleName) {
    testing::Sandbox sandbox;
    testing::TempDir bundles;
    testing::writeFile(bundles / "own" / "Info.plist",
                       "<plist><dict><key>CFBundleName</key><string>Own</string></dict></plist>");
    testing::writeFile(bundles / "env" / "Info.plist",
                       "<plist><dict><key>CFBundleName</key><string>Env</string></dict></plist>");
    const auto support = sandbox.home() / "Library" / "Application Support" / "Corvane";
    testing::ScopedEnv noStore("QUILLARY_MAILSTORE", std::nullopt);
    {
        // The bundle's own Info.plist comes before the one QUILLARY_BUNDLE points to: own has a
        // name and gives Own, while none does not exist and falls back to Env.
        testing::ScopedEnv bundle("QUILLARY_BUNDLE", (bundles / "env").string());
        EXPECT_EQ(mailStorePath(bundles / "own"), support / "Own" / "MailStore.plist");
        EXPECT_EQ(mailStorePath(bundles / "none"), support / "Env" / "MailStore.plist");
    }
    testing::ScopedEnv noBundle("QUILLARY_BUNDLE", std::nullopt);
    EXPECT_FALSE(mailStorePath(bundles / "none").has_value());
    testing::ScopedEnv store("QUILLARY_MAILSTORE", "/somewhere/Store.plist");
    EXPECT_EQ(mailStorePath(bundles / "none"), "/somewhere/Store.plist");
}

// The program itself: what the agent's bridge sees on its pipes.
class ScriptObjectProgramTest : public MailStoreTest {
  protected:
    // Standard error is joined to the output, so an empty output means that the program printed
    // nothing on either. exec puts the program in the shell's place, so the exit status is the
    // program's own.
    platform::ProcessResult runProgram(std::string_view selector, std::string_view input) {
        // The shell only joins standard error to standard output; the program path travels as $0.
        platform::Command command{
            "/bin/sh",
            {"-c", "exec \"$0\" \"$1\" 2>&1", QUILLARY_SCRIPT_OBJECT, std::string(selector)}};
        auto result = launcher.run(command, input, std::chrono::seconds(20));
        EXPECT_TRUE(result.has_value());
        return result ? *result : platform::ProcessResult{};
    }

    platform::PosixProcessLauncher launcher;
    // Built after the base class, so store already has its value. The program gets the selector as
    // its only argument and learns the path from this variable.
    testing::ScopedEnv storeEnv{"QUILLARY_MAILSTORE", store.string()};
};

TEST_F(ScriptObjectProgramTest, AnswersOnAMissingStoreWithoutCreatingIt) {
    auto version = runProgram("getVersion", "");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.output, "");
    auto signature = runProgram("getSignature:", scriptwire::encodeArguments({"A"}));
    EXPECT_EQ(signature.exitStatus, 0);
    EXPECT_EQ(signature.output, "");
    EXPECT_FALSE(std::filesystem::exists(store));
}

TEST_F(ScriptObjectProgramTest, RefusesADamagedStoreAndLeavesItAlone) {
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>Signatures</key>";
    testing::writeFile(store, damaged);
    auto result =
        runProgram("createSignature:content:", scriptwire::encodeArguments({"A", "<p>a</p>"}));
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_THAT(result.output, HasSubstr("OutlookScriptObj: cannot read the mail store"));
    EXPECT_EQ(testing::readFile(store), damaged);

    // The store is still the damaged one here, yet the error speaks of the framing of the
    // arguments.
    auto broken = runProgram("getSignature:", "5\nab");
    EXPECT_NE(broken.exitStatus, 0);
    EXPECT_THAT(broken.output, HasSubstr("not framed correctly"));
}

}  // namespace
}  // namespace quillary::scriptobject
