/*
 * Drives OutlookHandler and BundleScriptObjectProvider against script objects that run as separate
 * processes, and checks what reaches the mail store, the log and the wire. A call goes from the
 * handler through the provider to the running program, and its answer comes back as a result plus
 * log entries. One fixture runs the real script object on a throwaway database, one puts small
 * shell scripts in its place to fake failures, and one records the requests on their way to the
 * real one. The default account is remembered for the whole process and the store is chosen
 * through environment variables, so the fixtures reset the first and scope the second.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "mailclient/BridgeContract.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/ScriptObjectWire.h"
#include "mailclient/sandbox/SandboxMailStore.h"
#include "outlook/BundleScriptObjectProvider.h"
#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "outlook/ScriptProcess.h"
#include "platform/Termination.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "tests/mailclient/StoreDatabase.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::StoreDatabase;
using Texts = std::map<std::string, std::string>;

const std::string kNew(OutlookHandler::kNewEmailSignatureName);
const std::string kReply(OutlookHandler::kReplyEmailSignatureName);
// Holds a non-ASCII letter, an apostrophe and angle brackets, so that reading the account also
// exercises encoding and quoting.
const std::string kAccount = "J\u00f6rg O'Brien <jorg.obrien@example.com>";

// An HTML signature of about 10 MB with an embedded image, and characters that a command line,
// a shell or a careless framing would mangle.
std::string largeSignature() {
    std::string image;
    // 10u << 20 is 10,485,760 characters; reserving them up front spares the loop from regrowing
    // the string.
    image.reserve(10u << 20);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The alphabet has 64 characters and 7919 % 64 is 47, which is odd, so the index visits all 64
    // before it repeats: 0, 47, 30, giving 'A', 'v', 'e'. The text is the same on each call, so a
    // test can compare what comes back with what it sent.
    for (std::size_t i = 0; i < (10u << 20); ++i) image += alphabet[(i * 7919) % alphabet.size()];
    return "<html><body>\r\n<p>Gr\u00fc\u00dfe, \"J\u00f6rg\" & 'team' \U0001F600 \U0001D11E</p>\n"
           "<img src=\"data:image/png;base64," +
           image + "\"/>\n\t</body></html>\n";
}

// Runs the real script object from the test bundle on a database that the tests also open
// directly. The database file does not exist until a test creates it or an operation writes to it.
class ScriptObjectIntegrationTest : public ::testing::Test {
  protected:
    // The account name outlives a handler, so it is cleared on both sides of a test: one left over
    // would keep the next handler from asking for it and change the expected log.
    ScriptObjectIntegrationTest() { resetDefaultAccountForTesting(); }
    ~ScriptObjectIntegrationTest() override { resetDefaultAccountForTesting(); }

    // The order of the members matters: storeFile needs the sandbox's home, store and storeEnv
    // need storeFile, and the provider is built from the bundle and the launcher. Destruction runs
    // the other way, so the variable is restored before the sandbox goes.
    testing::Sandbox sandbox;
    std::filesystem::path storeFile = sandbox.home() / "store" / "MailStore.sqlite";
    StoreDatabase store{storeFile};
    // Points the script object at the same file that the test reads through store; without it the
    // two would look at different databases.
    testing::ScopedEnv storeEnv{"QUILLARY_MAILSTORE", storeFile.string()};
    platform::Bundle bundle{QUILLARY_TEST_BUNDLE_DIR};
    platform::PosixProcessLauncher launcher;
    BundleScriptObjectProvider provider{bundle, launcher};
};

TEST_F(ScriptObjectIntegrationTest, SignaturesRoundTripThroughTheRealScriptObject) {
    store.create("16.78 (23102801)", kAccount);
    // Constructing the handler is enough to ask for the version and the account; the three entries
    // expected below come from no other call.
    OutlookHandler handler(provider);
    EXPECT_THAT(
        sandbox.logMessages(),
        ElementsAre("Outlook 16.78 (23102801) is installed", "Getting default Outlook account name",
                    "Successfully got default Outlook account name: " + kAccount));
    EXPECT_EQ(defaultAccount(), kAccount);

    const std::string large = largeSignature();
    // Each name upsets a different shortcut: quotes and shell characters, line breaks of both
    // kinds, characters outside the basic plane, control bytes, words that look like command line
    // options, outer spaces that trimming would lose, and an empty name.
    const std::vector<std::string> names{
        "Sales \"EU\" / 'Nord' \\ $HOME `id` ; | & *",
        "line one\nline two\r\nthree",
        "\U0001F600 emoji \U0001D11E and \u00e9",
        "controls \x01\x1b\x7f",
        "-n",
        "--help",
        " padded ",
        "",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string content = "<p>" + name + "</p>";
        ASSERT_TRUE(handler.createSignature(name, content));
        // The database is read directly first and then through a new script object, so an encoding
        // error made when writing cannot be hidden by the same error made when reading.
        EXPECT_EQ(store.signature(name), content);
        EXPECT_EQ(provider.makeScriptObject()->getSignature(name), content);
    }
    // Eight names must give eight rows. A lower count would mean that one was dropped, such as the
    // empty name, or that two were merged.
    EXPECT_EQ(store.signatures().size(), names.size());

    // Replacing keeps one entry per name, large content included.
    ASSERT_TRUE(handler.createSignature(names[0], large));
    EXPECT_EQ(store.signatures().size(), names.size());
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both 10 MB texts when
    // they differ.
    EXPECT_TRUE(provider.makeScriptObject()->getSignature(names[0]) == large);

    ASSERT_TRUE(handler.createDefaultNewSignature(large));
    ASSERT_TRUE(handler.createDefaultReplySignature("<p>Reply \u00e9</p>"));
    EXPECT_FALSE(handler.newSignatureNeedsUpdate(large));
    EXPECT_FALSE(handler.replySignatureNeedsUpdate("<p>Reply e\u0301</p>"));
    EXPECT_TRUE(handler.replySignatureNeedsUpdate("<p>Reply</p>"));

    // The name with line breaks is the one deleted, to show that deletion matches a name as
    // exactly as creation does.
    handler.deleteSignature(names[1]);
    EXPECT_FALSE(store.signature(names[1]).has_value());
    handler.deleteDefaultReplySignature();
    EXPECT_FALSE(store.signature(kReply).has_value());
    // A signature that is absent counts as one that needs an update, even for the content it held
    // before it was deleted.
    EXPECT_TRUE(handler.replySignatureNeedsUpdate("<p>Reply \u00e9</p>"));

    using enum SignatureAction;
    // Starts a sequence over the three actions: change assigns the agent's own signature name,
    // clear stores an empty name, and dontchange leaves the value of the step before.
    ASSERT_TRUE(handler.applyDefaultSignatures(change, clear, kAccount));
    EXPECT_EQ(store.defaults(kAccount), (Texts{{"new", kNew}, {"reply", ""}}));
    // The new default must still be kNew from the previous step. The reply default becomes kReply
    // although that signature was deleted above, so assigning a default does not depend on the
    // signature being there.
    ASSERT_TRUE(handler.applyDefaultSignatures(dontchange, change, kAccount));
    EXPECT_EQ(store.defaults(kAccount), (Texts{{"new", kNew}, {"reply", kReply}}));
    ASSERT_TRUE(handler.applyDefaultSignatures(clear, clear, kAccount));
    EXPECT_EQ(store.defaults(kAccount), (Texts{{"new", ""}, {"reply", ""}}));

    handler.deleteSignatures();
    EXPECT_TRUE(store.signatures().empty());
    // Removing the signatures must leave the client's other data alone.
    EXPECT_EQ(store.client("version"), "16.78 (23102801)");
    const auto messages = sandbox.logMessages();
    EXPECT_THAT(messages, Contains("Email signatures removed successfully"));
    // The expected entries alone would not show a complaint logged on the side, so the whole log
    // is searched for warnings and errors.
    for (const std::string& message : messages) {
        EXPECT_FALSE(message.starts_with("Warning: ")) << message;
        EXPECT_FALSE(message.starts_with("Error: ")) << message;
    }
}

// QUILLARY_MAILSTORE names a file here that is never created, so the answers have to come from the
// sandbox's own defaults.
TEST_F(ScriptObjectIntegrationTest, WithoutAStoreTheSandboxAnswersAsTheStoreItWouldCreate) {
    OutlookHandler handler(provider);
    // Its own version; no account, as the agent gave it no address.
    EXPECT_THAT(sandbox.logMessages(),
                ElementsAre("Outlook " + mailclient::sandbox::SandboxMailStore::ownVersion() +
                                " is installed",
                            "Getting default Outlook account name",
                            "Error: cannot get default Outlook account name"));
    EXPECT_TRUE(handler.newSignatureNeedsUpdate("<p>x</p>"));
    // Asking questions must not bring the store into being; only a write may do that.
    EXPECT_FALSE(std::filesystem::exists(storeFile));
}

TEST_F(ScriptObjectIntegrationTest, TheDefaultStoreLivesUnderTheBundleName) {
    // Unsets the variable that the fixture has set, for this test only, so that the location falls
    // back to the default below the home directory.
    testing::ScopedEnv noStore("QUILLARY_MAILSTORE", std::nullopt);
    OutlookHandler handler(provider);
    ASSERT_TRUE(handler.createSignature("Team", "<p>t</p>"));
    // An empty name would vanish from the path built below, and the test would then no longer show
    // that the bundle name is part of it.
    ASSERT_FALSE(bundle.name().empty());
    StoreDatabase file(sandbox.home() / "Library" / "Application Support" / "Corvane" /
                       bundle.name() / "MailStore.sqlite");
    EXPECT_EQ(file.signature("Team"), "<p>t</p>");
}

TEST_F(ScriptObjectIntegrationTest, AStoreThatFailsFailsTheOperationAndSaysWhy) {
    testing::writeFile(storeFile, "this is no database");
    const std::string why = "Error: OutlookScriptObj: the mail store " + storeFile.string() +
                            ": file is not a database";
    OutlookHandler handler(provider);
    EXPECT_FALSE(handler.createSignature("Team", "<p>t</p>"));
    EXPECT_TRUE(handler.newSignatureNeedsUpdate("<p>t</p>"));
    // The reason appears once for each of the four operations, version, account, creation and
    // comparison, and always ahead of the handler's own entries about that failure.
    EXPECT_THAT(
        sandbox.logMessages(),
        ElementsAre(why, "Error: cannot get Outlook version", "Error: Cannot get Outlook version",
                    "Getting default Outlook account name", why,
                    "Error: cannot get default Outlook account name", "Creating signature Team",
                    why, "Error: failed to create signature Team", why,
                    "Error: cannot get default Outlook signature"));
    // A file that is not a database is left as found, not replaced by a new store.
    EXPECT_EQ(testing::readFile(storeFile), "this is no database");
}

TEST_F(ScriptObjectIntegrationTest, EveryClientsFailuresNameIt) {
    // A client whose data cannot be found fails every selector in the real script object; its
    // lines name the client, the sandbox's the program as before.
    for (const mailclient::MailClientRow* row : mailclient::mailClientRows()) {
        SCOPED_TRACE(row->word);
        resetDefaultAccountForTesting();
        // Starts each client with an empty log, so that the search for a foreign name below cannot
        // hit the entries of the client before.
        std::filesystem::remove(sandbox.logFile());
        // Declared ahead of the provider because the lambda given to it returns this object by
        // reference capture; it has to live as long as the provider may ask for the choice.
        mailclient::MailClientChoice choice;
        choice.row = row;
        choice.problem = "its data is gone";
        BundleScriptObjectProvider failing(
            bundle, launcher, BundleScriptObjectProvider::kDefaultTimeout, [&] { return choice; });
        {
            OutlookHandler handler(failing);
            EXPECT_TRUE(handler.newSignatureNeedsUpdate("<p>x</p>"));
        }
        const std::string name(row->texts.name);
        const auto messages = sandbox.logMessages();
        EXPECT_THAT(messages, Contains("Error: " + std::string(row->texts.scriptObjectName) +
                                       ": its data is gone"));
        EXPECT_THAT(messages, Contains("Error: cannot get default " + name + " signature"));
        // The first row is the one whose texts do say Outlook, so it is checked for exactly those
        // and then skipped; the search below would fail for it.
        if (row == mailclient::mailClientRows().front()) {
            EXPECT_EQ(row->texts.scriptObjectName, scriptwire::kScriptObjectName);
            EXPECT_EQ(name, "Outlook");
            continue;
        }
        // Catches a message with the client's name written into it instead of taken from the row.
        for (const std::string& message : messages)
            EXPECT_EQ(message.find("Outlook"), std::string::npos) << message;
    }
}

// A bundle of our own whose script object is a small shell script.
class ScriptedBundleTest : public ::testing::Test {
  protected:
    ScriptedBundleTest() { resetDefaultAccountForTesting(); }
    ~ScriptedBundleTest() override { resetDefaultAccountForTesting(); }

    // Puts an executable shell script where the provider looks for the script object. It may be
    // called again in a test: the next program started runs the new body.
    void writeScript(std::string_view body) {
        const auto script = folder / "OutlookScriptObj";
        testing::writeFile(script, "#!/bin/sh\n" + std::string(body) + "\n");
        ::chmod(script.c_str(), 0755);
    }
    // A script that answers every request with the reply in the file "reply", and appends a
    // line to "starts" whenever it starts.
    void writeReplyingScript(std::string_view prelude = "") {
        // A request is a line with a length followed by that many bytes. The loop has to consume
        // exactly those bytes, or the next read would take content for a length. The prelude runs
        // once per start, after the line in "starts" is written; the loop ends when the input is
        // closed. Files are found through $0, so the working directory does not matter.
        writeScript("echo started >> \"$(dirname \"$0\")/starts\"\n" + std::string(prelude) +
                    "\nwhile read -r length; do\n"
                    "  head -c \"$length\" > /dev/null\n"
                    "  cat \"$(dirname \"$0\")/reply\"\n"
                    "done");
    }
    // The script reads this file anew for each request, so the reply can be written after the
    // script and stays in force until it is replaced.
    void reply(bool success, std::string_view result, std::vector<std::string> notes = {}) {
        testing::writeFile(folder / "reply", scriptwire::encodeReply(success, result, notes));
    }
    // Counts line ends, one per program started. The file is never cleared within a test, so the
    // numbers only grow.
    std::size_t starts() const {
        const std::string text = testing::readFile(folder / "starts");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    testing::Sandbox sandbox;
    testing::TempDir folder;
    platform::Bundle bundle{folder.path()};
    platform::PosixProcessLauncher launcher;
};

TEST_F(ScriptedBundleTest, AMissingScriptCannotBeReached) {
    BundleScriptObjectProvider provider(bundle, launcher);
    EXPECT_EQ(provider.makeScriptObject(), nullptr);
    // Only the presence of the file counts for the lookup. This script would exit at once, yet a
    // script object is returned, because nothing has been asked of it.
    writeScript("exit 0");
    EXPECT_NE(provider.makeScriptObject(), nullptr);  // looked up afresh on every call
}

TEST_F(ScriptedBundleTest, WhatTheScriptSaysGoesIntoTheLog) {
    // The prelude writes to standard error before any request is read, which is why that entry
    // comes ahead of the notes carried in the reply.
    writeReplyingScript("echo 'complaint on standard error' >&2");
    reply(true, "15.2", {"Warning: the mail client is old", "a plain note"});
    BundleScriptObjectProvider provider(bundle, launcher);
    EXPECT_EQ(provider.makeScriptObject()->getVersion(), "15.2");
    // A note that already starts with "Warning: " is logged as it stands; a plain note and a line
    // from standard error get "Error: " put in front.
    EXPECT_THAT(sandbox.logMessages(),
                ElementsAre("Error: complaint on standard error", "Warning: the mail client is old",
                            "Error: a plain note"));
}

TEST_F(ScriptedBundleTest, OneRunningScriptServesEachHandler) {
    writeReplyingScript();
    // The same reply answers whatever is asked, so "15.2" also serves as the account and as a
    // signature's content, which is why content "b" below needs an update.
    reply(true, "15.2");
    BundleScriptObjectProvider provider(bundle, launcher);
    {
        OutlookHandler handler(provider);
        EXPECT_TRUE(handler.createSignature("A", "a"));
        EXPECT_TRUE(handler.newSignatureNeedsUpdate("b"));
        handler.deleteSignatures();
        // Version, account, creation, comparison and deletion have all gone through the one
        // program that the handler's session started.
        EXPECT_EQ(starts(), 1u);
    }
    OutlookHandler second(provider);
    EXPECT_EQ(starts(), 2u);
    // Outside a handler's session each script object has a program of its own.
    EXPECT_EQ(provider.makeScriptObject()->getVersion(), "15.2");
    EXPECT_EQ(starts(), 3u);
}

TEST_F(ScriptedBundleTest, AProgramStartedAheadServesTheNextSessionWhileItsEnvironmentHolds) {
    // Records the account address that each program finds in its environment, one line per start,
    // in step with the count in "starts".
    writeReplyingScript("echo \"$QUILLARY_SANDBOX_ACCOUNT\" >> \"$(dirname \"$0\")/accounts\"");
    reply(true, "15.2");
    // A program started ahead reports itself only once it runs, so this polls for up to 500 × 10
    // ms, five seconds. It returns the count actually reached, so that a failed check shows it.
    const auto startedBy = [&](std::size_t count) {
        for (int i = 0; i < 500 && starts() < count; ++i) std::this_thread::sleep_for(10ms);
        return starts();
    };
    std::string account = "first@example.com";
    // No client in an empty home: the sandbox stands in, with a Warning.
    BundleScriptObjectProvider provider(
        bundle, launcher, BundleScriptObjectProvider::kDefaultTimeout,
        [this] { return mailclient::MailClientChoice::resolve("auto", "", folder / "home"); });
    // The callback reads the variable each time, so assigning to account later changes what the
    // next start is given.
    provider.sandboxAccount = [&] { return account; };
    const testing::ScopedEnv noStore(std::string(mailclient::kMailStoreVariable), std::nullopt);

    provider.startAhead();
    EXPECT_EQ(startedBy(1), 1u) << "it runs before any session asks";
    EXPECT_THAT(sandbox.logMessages(), IsEmpty()) << "the choice is logged where it is needed";
    {
        OutlookHandler handler(provider);
        // No polling is needed here: the constructor has had its answers, so a program of its own
        // would already have added its line.
        EXPECT_EQ(starts(), 1u) << "the session took it";
        EXPECT_THAT(sandbox.logMessages(), Contains(StartsWith("Warning: no supported mail")));
    }
    {
        OutlookHandler handler(provider);
        EXPECT_EQ(starts(), 2u) << "one session only";
    }
    // Started with an address that changed before the session: it starts its own.
    provider.startAhead();
    EXPECT_EQ(startedBy(3), 3u);
    account = "second@example.com";
    {
        OutlookHandler handler(provider);
        EXPECT_EQ(starts(), 4u);
    }
    // Dropped before any session: the next one starts its own too.
    provider.startAhead();
    // Waiting for the fifth line before dropping the program keeps the counts exact; dropped
    // sooner, it might end before it had written its line.
    EXPECT_EQ(startedBy(5), 5u);
    provider.dropAhead();
    OutlookHandler last(provider);
    EXPECT_EQ(starts(), 6u);
    // Starts one to three carried the first address. The fourth was made after the change, and the
    // fifth, though dropped, had already recorded the second address, as did the sixth.
    EXPECT_EQ(testing::readFile(folder / "accounts"),
              "first@example.com\nfirst@example.com\nfirst@example.com\nsecond@example.com\n"
              "second@example.com\nsecond@example.com\n");
}

TEST_F(ScriptedBundleTest, AScriptThatFailsIsNotReachedForThatCall) {
    struct Case {
        const char* what;
        std::string script;
        // The exact entries the call adds to the log, in order, with nothing before or after them.
        std::vector<std::string> logged;
    };
    const std::string during = "during createSignature:content:";
    // What a program says on standard error takes the place of the general entry about its exit
    // status. The script that reports a failure goes on reading its input, so that the agent can
    // finish writing the request; the one that breaks the framing sleeps on, so that its bad
    // answer is what is noticed and not its exit.
    const std::vector<Case> cases{
        {"exits non-zero, saying why", "echo 'disk full' >&2; exit 3", {"Error: disk full"}},
        {"exits non-zero, silent",
         "exit 3",
         {"Error: the script object ended " + during + " with exit status 3"}},
        {"is killed", "kill -9 $$", {"Error: the script object was killed " + during}},
        {"reports a failure",
         "read -r length; printf '%s' '" + scriptwire::encodeReply(false, "", {{"locked"}}) +
             "'; exec cat > /dev/null",
         {"Error: locked"}},
        {"breaks the framing",
         "printf 'garbage\\n'; sleep 5",
         {"Error: the script object's answer to createSignature:content: was not framed "
          "correctly"}},
    };
    BundleScriptObjectProvider provider(bundle, launcher);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeScript(c.script);
        // The log grows over the cases, so the length before the call marks where this case's own
        // entries begin.
        const std::size_t seen = sandbox.logMessages().size();
        auto created = provider.makeScriptObject()->createSignature("Team", "<p>t</p>");
        // An empty result stands for "not reached", and it covers the script that did answer but
        // reported a failure.
        EXPECT_FALSE(created.has_value());
        auto messages = sandbox.logMessages();
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(seen),
                                           messages.end()),
                  c.logged);
    }
}

TEST_F(ScriptedBundleTest, AScriptThatCannotStartIsNotReached) {
    // The file is there but loses its execute permission, so the lookup still succeeds and the
    // failure shows only when the first call tries to start it.
    writeScript("");
    ::chmod((folder / "OutlookScriptObj").c_str(), 0644);
    BundleScriptObjectProvider provider(bundle, launcher);
    EXPECT_FALSE(provider.makeScriptObject()->getVersion().has_value());
    auto messages = sandbox.logMessages();
    ASSERT_EQ(messages.size(), 1u);
    // Only the beginning is compared, so the test does not depend on the wording of the cause that
    // follows.
    EXPECT_THAT(messages[0], StartsWith("Error: cannot run the script object for getVersion: "));
}

TEST_F(ScriptedBundleTest, AHangingScriptIsStoppedAndTheCallFails) {
    // Neither reads its input nor answers. With exec the shell becomes the waiting program, so
    // stopping it leaves no child behind.
    writeScript("exec tail -f /dev/null");
    BundleScriptObjectProvider provider(bundle, launcher, 300ms);
    const auto started = std::chrono::steady_clock::now();
    OutlookHandler handler(provider);
    // One MiB is more than a pipe holds by default on Linux, so the agent would block while
    // writing the request; the time limit has to cover that as well as the wait for an answer.
    EXPECT_FALSE(handler.createSignature("Team", std::string(1 << 20, 'x')));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The unanswered question about digests gives only a warning, and the creation is still
    // attempted with its content. The entries are therefore the same as for a plain failure, plus
    // a line for each call that ran out of time.
    EXPECT_THAT(
        sandbox.logMessages(),
        ElementsAre("Error: the script object did not finish getVersion in time and was stopped",
                    "Error: cannot get Outlook version", "Error: Cannot get Outlook version",
                    "Getting default Outlook account name",
                    "Error: the script object did not finish getDefaultAccount in time and was "
                    "stopped",
                    "Error: cannot get default Outlook account name", "Creating signature Team",
                    "Warning: the script object did not answer signatureDigests in time: every "
                    "content is sent",
                    "Error: the script object did not finish createSignature:content: in time "
                    "and was stopped",
                    "Error: failed to create signature Team"));
}

TEST_F(ScriptedBundleTest, AfterAStoppedCallTheNextCallStartsTheScriptAfresh) {
    // The first start hangs, every later one answers.
    writeReplyingScript("[ \"$(wc -l < \"$(dirname \"$0\")/starts\")\" -eq 1 ] && exec sleep 60");
    reply(true, "15.2");
    BundleScriptObjectProvider provider(bundle, launcher, 300ms);
    // Script objects made from one session share its program, so the starts counted below show
    // when that program had to be replaced.
    auto session = provider.openSession();
    EXPECT_FALSE(session->makeScriptObject()->getVersion().has_value());
    EXPECT_EQ(session->makeScriptObject()->getVersion(), "15.2");
    EXPECT_EQ(session->makeScriptObject()->getDefaultAccount(), "15.2");
    // The first program was stopped at the time limit; the second answered both later calls.
    EXPECT_EQ(starts(), 2u);
    // One that ended between calls is started afresh too, without failing the call.
    writeReplyingScript(
        "read -r length; head -c \"$length\" > /dev/null; cat \"$(dirname \"$0\")/reply\"; exit 0");
    auto once = provider.openSession();
    EXPECT_EQ(once->makeScriptObject()->getVersion(), "15.2");
    // Gives the program time to exit, so that the next call meets one that has already ended and
    // not one that ends under it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(once->makeScriptObject()->getVersion(), "15.2");
    EXPECT_EQ(starts(), 4u);
}

// The real script object behind a script that keeps a copy of every request it passes on.
class RecordedScriptObjectTest : public ScriptedBundleTest {
  protected:
    // The shell's pipe is opened as descriptor 3 and named as tee's last output, because tee
    // serves its standard output first, and that would pass the request on before the copy is
    // written. Answers do not go through tee: the real script object writes straight to the agent.
    RecordedScriptObjectTest() {
        // The copy is written before the request goes on, so it is there once it is answered.
        writeScript(
            "{ tee -a \"$(dirname \"$0\")/requests\" /dev/fd/3 > /dev/null; } 3>&1 | exec '" +
            std::string(QUILLARY_SCRIPT_OBJECT) + "' \"$@\"");
    }
    // Each request sent so far: its selector, and its first argument when it has one.
    std::vector<std::string> requests() const {
        // The record is a run of framed requests, and each request is itself a run of framed
        // texts, so the same decoding is applied twice. A creation of "Kept", for example, comes
        // out as "createSignature:content: Kept", without its content.
        std::vector<std::string> sent;
        // Kept in a named variable because the decoded frames are views into it.
        const std::string bytes = testing::readFile(folder / "requests");
        auto frames = scriptwire::decodeArguments(bytes);
        EXPECT_TRUE(frames.has_value());
        for (std::string_view frame : frames.value_or(std::vector<std::string_view>{})) {
            // A request that does not decode raises an exception here, which fails the test.
            auto texts = scriptwire::decodeArguments(frame).value();
            sent.push_back(std::string(texts.at(0)) +
                           (texts.size() > 1 ? " " + std::string(texts[1]) : ""));
        }
        return sent;
    }

    // The store sits in the sandbox's home and the variable leads the real script object to it,
    // just as if the recording script were not in between.
    std::filesystem::path storeFile = sandbox.home() / "MailStore.sqlite";
    StoreDatabase store{storeFile};
    testing::ScopedEnv storeEnv{"QUILLARY_MAILSTORE", storeFile.string()};
};

TEST_F(RecordedScriptObjectTest, WhatTheStoreHoldsIsNeitherSentNorReadBackAndTheLogStaysTheSame) {
    const std::string large = largeSignature();
    store.create("16.78", kAccount);
    store.setSignature(kNew, large);
    store.setSignature("Kept", "<p>kept</p>");
    store.setSignature("Changed", "<p>old</p>");
    BundleScriptObjectProvider provider(bundle, launcher);
    {
        OutlookHandler handler(provider);
        // The 10 MB content is settled by the digests alone: no getSignature: request for kNew
        // appears in the list below.
        EXPECT_FALSE(handler.newSignatureNeedsUpdate(large));
        // The store has no reply signature, so its digests cannot show a match and the signature
        // itself is asked for.
        EXPECT_TRUE(handler.replySignatureNeedsUpdate("<p>reply</p>"));
        // Content that the store already holds is not sent, yet the call succeeds and logs the
        // same two entries as a real creation.
        EXPECT_TRUE(handler.createSignature("Kept", "<p>kept</p>"));
        EXPECT_TRUE(handler.createSignature("Changed", "<p>new</p>"));
        EXPECT_TRUE(handler.createSignature("Added", "<p>added</p>"));
        // Once the session touches a name, what it learnt of it is gone.
        handler.deleteSignature("Kept");
        EXPECT_TRUE(handler.createSignature("Kept", "<p>kept</p>"));
    }
    // The digests are fetched once for the session, and the first "Kept" is missing from the list.
    // The second one is sent, because the deletion made the earlier digest worthless.
    EXPECT_THAT(requests(),
                ElementsAre("getVersion", "getDefaultAccount", "signatureDigests",
                            "getSignature: " + kReply, "createSignature:content: Changed",
                            "createSignature:content: Added", "deleteSignature: Kept",
                            "createSignature:content: Kept"));
    EXPECT_THAT(sandbox.logMessages(),
                ElementsAre("Outlook 16.78 is installed", "Getting default Outlook account name",
                            "Successfully got default Outlook account name: " + kAccount,
                            "Default new email signature needs update: false",
                            "Default reply forward email signature needs update: true",
                            "Creating signature Kept", "Created signature Kept successfully",
                            "Creating signature Changed", "Created signature Changed successfully",
                            "Creating signature Added", "Created signature Added successfully",
                            "Email signature Kept deleted", "Creating signature Kept",
                            "Created signature Kept successfully"));
    EXPECT_EQ(store.signatures(), (Texts{{kNew, large},
                                         {"Kept", "<p>kept</p>"},
                                         {"Changed", "<p>new</p>"},
                                         {"Added", "<p>added</p>"}}));

    // The next session asks again: another program's change since is seen and written over.
    store.setSignature("Changed", "<p>changed outside</p>");
    // Drops the first session's record, so that the list checked next holds only what the second
    // session sends.
    std::filesystem::remove(folder / "requests");
    {
        OutlookHandler handler(provider);
        EXPECT_TRUE(handler.createSignature("Changed", "<p>new</p>"));
        // "Added" still has the content from the first session, so nothing is sent for it at this
        // point.
        EXPECT_TRUE(handler.createSignature("Added", "<p>added</p>"));
        handler.deleteSignatures();
        // After all signatures are deleted the same content has to be sent again; trusting the
        // digest from before would report success and leave the store empty.
        EXPECT_TRUE(handler.createSignature("Added", "<p>added</p>"));
    }
    // The account is not asked for again, because its name was kept from the first handler.
    EXPECT_THAT(requests(),
                ElementsAre("getVersion", "signatureDigests", "createSignature:content: Changed",
                            "deleteSignatures", "createSignature:content: Added"));
    EXPECT_EQ(store.signatures(), (Texts{{"Added", "<p>added</p>"}}));
}

// A script object of an earlier version that does not know the agent's own requests: it
// refuses them at once, or reads them and never answers. Either way the signatures go one by
// one, with the same entries, and the bridge waits a few seconds at most for each question.
TEST_F(ScriptedBundleTest, AScriptObjectThatRefusesOrIgnoresTheAgentsOwnRequestsGetsTheCalls) {
    const std::string refusal =
        scriptwire::encodeReply(false, "", {{"OutlookScriptObj: unknown selector"}});
    testing::writeFile(folder / "refusal", refusal);
    // The first line of a request's body is the length of the selector and the second begins with
    // the selector itself, which is what sed picks out. The patterns end in a star so that
    // whatever follows on that line does not matter. The file "ignore" switches from refusing to
    // falling silent without a new script.
    writeScript(
        "dir=$(dirname \"$0\")\n"
        "while read -r length; do\n"
        "  head -c \"$length\" > \"$dir/request\"\n"
        "  selector=$(sed -n 2p \"$dir/request\")\n"
        "  echo \"$selector\" >> \"$dir/selectors\"\n"
        "  case \"$selector\" in\n"
        "    signatureDigests*|createSignatures*)\n"
        "      if [ -e \"$dir/ignore\" ]; then exec sleep 60; fi\n"
        "      cat \"$dir/refusal\" ;;\n"
        "    *) cat \"$dir/reply\" ;;\n"
        "  esac\n"
        "done");
    // An empty account name is not kept, so the second round asks for it again and both rounds
    // come to the same number of requests.
    reply(true, "");
    // Refusing has to come first: the file "ignore" stays in the folder once it is written.
    for (const bool ignores : {false, true}) {
        SCOPED_TRACE(ignores ? "ignores" : "refuses");
        if (ignores) testing::writeFile(folder / "ignore", "");
        std::filesystem::remove(folder / "selectors");
        const std::size_t seen = sandbox.logMessages().size();
        BundleScriptObjectProvider provider(bundle, launcher);
        const auto started = std::chrono::steady_clock::now();
        {
            OutlookHandler handler(provider);
            handler.prepareCreations();
            const std::vector<AppleScriptProtocol::Creation> batch{{"A", "<p>a</p>"},
                                                                   {"B", "<p>b</p>"}};
            const auto outcomes = handler.createSignatures(batch, [] { return false; });
            EXPECT_THAT(outcomes, ElementsAre(OutlookHandler::CreationOutcome::created,
                                              OutlookHandler::CreationOutcome::created));
        }
        // Two questions of at most kQuestionTimeout each, not the call limit of a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  2 * ScriptProcess::kQuestionTimeout + 3s);
        const auto messages = sandbox.logMessages();
        std::vector<std::string> logged(messages.begin() + static_cast<std::ptrdiff_t>(seen),
                                        messages.end());
        // A refusal leaves no trace in the log. Silence adds one warning per question, both ahead
        // of the creations, since the batch is given up before the first single call is made.
        std::vector<std::string> expected;
        if (ignores)
            expected.push_back(
                "Warning: the script object did not answer signatureDigests in time: every "
                "content is sent");
        if (ignores)
            expected.push_back(
                "Warning: the script object did not answer createSignatures in time: the "
                "signatures are created one by one");
        for (const std::string name : {"A", "B"}) {
            expected.push_back("Creating signature " + name);
            expected.push_back("Created signature " + name + " successfully");
        }
        // The version and account entries come first; the rest is the creations' own.
        ASSERT_GE(logged.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(
                      logged.end() - static_cast<std::ptrdiff_t>(expected.size()), logged.end()),
                  expected);
        const std::string selectors = testing::readFile(folder / "selectors");
        // Shows that the batch was offered before the single calls were made, so they are a
        // fallback and not the first choice.
        EXPECT_NE(selectors.find("createSignatures"), std::string::npos);
        EXPECT_EQ(std::count(selectors.begin(), selectors.end(), '\n'),
                  6)
            << selectors;  // version, account, the two questions, two creations
    }
}

TEST_F(RecordedScriptObjectTest, ABatchGoesInOneRequestWithTheEntriesOfOneCallEach) {
    const std::string large = largeSignature();
    const std::vector<AppleScriptProtocol::Creation> batch{
        {"Kept", "<p>kept</p>"}, {"New", "<p>new</p>"}, {"Large", large}};
    // The entries of the creations, each signature through a call of its own or in a batch.
    auto entriesOf = [&](bool batched) {
        // Each run starts a new record; after both runs, requests() therefore shows the batched
        // one.
        std::filesystem::remove(folder / "requests");
        const std::size_t seen = sandbox.logMessages().size();
        BundleScriptObjectProvider provider(bundle, launcher);
        OutlookHandler handler(provider);
        // Taken once the handler exists, which leaves its entries about version and account out of
        // the comparison.
        const std::size_t creations = sandbox.logMessages().size();
        if (batched) {
            handler.createSignatures(batch, [] { return false; });
        } else {
            for (const auto& [name, content] : batch) handler.createSignature(name, content);
        }
        const auto messages = sandbox.logMessages();
        EXPECT_GE(creations, seen);
        return std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(creations),
                                        messages.end());
    };
    struct Case {
        const char* what;
        bool broken;  // the store is no database: every creation fails, saying why
    };
    const auto broken = sandbox.home() / "broken.sqlite";
    testing::writeFile(broken, "this is no database");
    for (const Case c : {Case{"a store", false}, Case{"a broken store", true}}) {
        SCOPED_TRACE(c.what);
        // Sets the variable for the broken case only and gives it back at the end of the round;
        // the other case keeps the fixture's store.
        std::optional<testing::ScopedEnv> useBroken;
        if (c.broken) useBroken.emplace("QUILLARY_MAILSTORE", broken.string());
        // Gives both runs the same starting point, a store that holds just "Kept". Without it the
        // batched run would find all three signatures left by the first, and would have nothing to
        // send.
        auto reset = [&] {
            resetDefaultAccountForTesting();
            if (c.broken) return;
            if (!std::filesystem::exists(storeFile)) store.create("16.78", kAccount);
            store.execute("DELETE FROM signatures");
            store.setSignature("Kept", "<p>kept</p>");
        };
        reset();
        const auto oneByOne = entriesOf(false);
        reset();
        const auto batched = entriesOf(true);
        EXPECT_EQ(batched, oneByOne);
        if (c.broken) {
            // Three entries for each of three signatures: the reason is repeated for each one even
            // when they travel together.
            EXPECT_EQ(batched.size(), 9u) << "creating, why, failed; for each";
            EXPECT_EQ(testing::readFile(broken), "this is no database");
            continue;
        }
        // Kept is held already: only the other two cross, in one request.
        const std::vector<std::string> sent = requests();
        // The recorded first argument is "New", not "Kept", so the signature already held was
        // taken out before the batch was framed.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "createSignatures New"), 1);
        // "create" matches the batch selector as well as the single one, so a count of one also
        // rules out single calls beside the batch.
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const std::string& r) { return r.starts_with("create"); }),
                  1);
        EXPECT_EQ(store.signatures().size(), 3u);
        EXPECT_TRUE(store.signature("Large") == large);
    }
}

// The child exits with 0 only if the call gave no answer, returned within 2 s, logged that one
// entry and nothing else, and a later call was refused. The log is read before that last call, so
// what it may log does not count. std::exit leaves the child's local objects undestroyed, and the
// sandbox is left for the parent to clear.
TEST_F(ScriptedBundleTest, TerminationEndsARunningCallAtOnce) {
    writeScript("exec sleep 60");
    // The termination request stays for the rest of a process: make it in a child of its own.
    EXPECT_EXIT(
        {
            platform::installTerminationHandlers();
            BundleScriptObjectProvider provider(bundle, launcher);
            auto script = provider.makeScriptObject();
            std::thread signal([] {
                // The pause lets getVersion get as far as waiting for its answer, so that the
                // request for termination interrupts a running call.
                std::this_thread::sleep_for(300ms);
                platform::requestTermination();
            });
            const auto started = std::chrono::steady_clock::now();
            auto answer = script->getVersion();
            const bool quick = std::chrono::steady_clock::now() - started < 2s;
            signal.join();
            const auto messages = sandbox.logMessages();
            const bool said =
                messages == std::vector<std::string>{
                                "Error: the script object was stopped during getVersion: the "
                                "agent is exiting"};
            // Once termination is requested no script object is started any more.
            const bool refused = !provider.makeScriptObject()->getVersion().has_value();
            std::exit(!answer && quick && said && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillary
