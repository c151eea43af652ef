#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

#include "mailclient/SignatureDigest.h"
#include "mailclient/common/ChangeLock.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "mailclient/thunderbird/UserJsBlock.h"
#include "platform/Files.h"
#include "tests/mailclient/thunderbird/LockHolder.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::thunderbird {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LockHolder;
using testing::readFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

// Both names are passed to applyDefaults and also appear in the expected warning texts, so a
// change here must be made there too.
constexpr std::string_view kNew = "Default New Email Signature";
constexpr std::string_view kReply = "Default Reply Forward Email Signature";

// A user's profile as Thunderbird leaves it: two identities of Alice on two accounts, her own
// signature text, and preferences that have nothing to do with signatures.
const std::string kPrefsJs = R"(// Mozilla User Preferences

// Thunderbird writes this file; our lines must survive.
user_pref("mail.accountmanager.accounts", "account1,account2");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account2.identities", "id2,id3");
user_pref("mail.identity.id1.useremail", "alice@example.com");
user_pref("mail.identity.id1.htmlSigText", "<b>Alice's own</b>\n-- \"quoted\"");
user_pref("mail.identity.id1.htmlSigFormat", true);
user_pref("mail.identity.id1.sig_on_fwd", true);
user_pref("mail.identity.id2.useremail", "alice@example.com");
user_pref("mail.identity.id2.attach_signature", true);
user_pref("mail.identity.id2.sig_file", "/home/alice/own.html");
user_pref("mail.identity.id2.sig_file-rel", "[ProfD]../../own.html");
user_pref("mail.identity.id3.useremail", "bob@example.com");
user_pref("mail.pane_config.dynamic", 2);
)";
// The CR LF line ends are deliberate: comparing user.js with this text shows that the user's bytes
// come back unchanged, not just their meaning.
const std::string kUserJs =
    "// my own tweaks\r\nuser_pref(\"mailnews.start_page.enabled\", false);\r\n";

// Turns preference text into a map, so that comparisons ignore comments and the order of lines.
// When prefs.js and user.js are parsed as one text, the later user.js lines must win for a name
// found in both, which is how Thunderbird treats the two files.
PrefMap parse(std::string_view text) {
    PrefMap prefs;
    addPrefs(prefs, text);
    return prefs;
}

// Gives each test a fresh profile, a store on it and the warnings the store reports. The helpers
// read the files anew at each call, so a test sees what is on disk now and not what the store
// believes.
class ThunderbirdStoreTest : public ::testing::Test {
  protected:
    // The profile must be in place before the store is first used. application.ini lies beside the
    // profile folder, in `dir`, which also serves as the installation folder where the tests put
    // administrators' files.
    void SetUp() override {
        writeFile(profile / "prefs.js", kPrefsJs);
        writeFile(profile / "user.js", kUserJs);
        writeFile(dir / "application.ini", "[App]\nName=Thunderbird\nVersion=153.9.0\n");
    }

    std::string prefsJs() const { return readFile(profile / "prefs.js"); }
    std::string userJs() const { return readFile(profile / "user.js"); }
    // What Thunderbird starts with at its next start.
    PrefMap startingPrefs() const { return parse(prefsJs() + userJs()); }
    // Gives the preferences between the two markers, or an empty map when there is no block. A
    // begin marker without an end marker makes the length huge, and substr then takes the rest of
    // the text.
    PrefMap block() const {
        const std::string text = userJs();
        const auto begin = text.find(kUserJsBlockBegin);
        if (begin == std::string::npos) return {};
        return parse(text.substr(begin, text.find(kUserJsBlockEnd) - begin));
    }
    // The values `prefs` holds for the names of `like`.
    static PrefMap valuesOf(const PrefMap& prefs, const PrefMap& like) {
        // A name that `prefs` lacks is left out instead of being an error. The result therefore
        // equals `like` only if the names are there with the same values, and is empty only if
        // none of them is set.
        PrefMap values;
        for (const auto& [name, value] : like)
            if (auto found = prefs.find(name); found != prefs.end()) values.insert(*found);
        return values;
    }
    // Builds the expected path from the plain encoding, so it holds only for names short enough to
    // need no shortening. For kNew the file is "^default+^new+^email+^signature.html".
    std::string signatureFile(std::string_view name) const {
        return (store.agentFolder() / "Signatures" / (encodeSignatureName(name) + ".html"))
            .string();
    }
    // The same file as signatureFile() gives, in the form of sig_file-rel: "[ProfD]" stands for
    // the profile folder, so the value stays right when the profile is moved.
    std::string relativeSignatureFile(std::string_view name) const {
        return "[ProfD]Corvane Quillary Agent/Signatures/" + encodeSignatureName(name) + ".html";
    }
    // The preferences an identity should have once the agent has taken it over. Without a value
    // for `replies` the two entries for replies and forwards are left out, so a comparison says
    // nothing about them.
    PrefMap managed(std::string_view id, std::string_view name, std::optional<bool> replies) const {
        const std::string prefix = "mail.identity." + std::string(id) + ".";
        PrefMap values{{prefix + "attach_signature", true},
                       {prefix + "sig_file", signatureFile(name)},
                       {prefix + "sig_file-rel", relativeSignatureFile(name)}};
        if (replies) {
            values.emplace(prefix + "sig_on_reply", *replies);
            values.emplace(prefix + "sig_on_fwd", *replies);
        }
        return values;
    }
    // Thunderbird starts on the profile, lets `edit` change preferences, and quits: it writes
    // its preferences from memory into prefs.js.
    void runThunderbird(const std::function<void(PrefMap&)>& edit = {}) const {
        // Values from the block in user.js enter the memory here and end up in prefs.js, so they
        // outlast the block, as in a real run. Comments in prefs.js are lost, which is why tests
        // that run this compare parsed maps and not text.
        PrefMap memory = startingPrefs();
        if (edit) edit(memory);
        std::string text = "// Mozilla User Preferences\n\n";
        for (const auto& [name, value] : memory) text += formatPref(name, value);
        writeFile(profile / "prefs.js", text);
    }
    // The error is only asked for when there is one. The expectation is not fatal, so the test
    // goes on to its later steps and clean-up after a failure.
    void expectOk(const platform::Result<void>& result) const {
        EXPECT_TRUE(result) << (result ? "" : result.error().describe());
    }

    // The order of these members matters. The profile path is built from `dir`, and the store uses
    // both and reports into `notes`, so it comes last: it is constructed after them and destroyed
    // before them, and the temporary folder goes at the very end.
    TempDir dir;
    std::filesystem::path profile = dir / "profile";
    std::vector<std::string> notes;
    ThunderbirdStore store{profile, dir / "application.ini",
                           [this](std::string_view line) { notes.emplace_back(line); }};
};

// Asking and deleting must leave a profile untouched that the agent has never changed, down to not
// creating the agent's folder.
TEST_F(ThunderbirdStoreTest, ReadsTheVersionAndTheDefaultAccountWithoutWritingAnything) {
    EXPECT_EQ(store.version(), "153.9.0");
    // Follows the chain in prefs.js: the default account is account1, its identity is id1, and the
    // address of id1 is the answer.
    EXPECT_EQ(store.defaultAccount(), "alice@example.com");
    EXPECT_EQ(store.signature(kNew).value(), std::optional<std::string>());
    expectOk(store.deleteSignature(kNew));
    expectOk(store.deleteSignatures());
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder()))
        << "nothing to delete creates nothing";
    EXPECT_EQ(prefsJs(), kPrefsJs);
    EXPECT_EQ(userJs(), kUserJs);

    // This store is built before its profile folder exists, so constructing one must not depend on
    // the folder. Missing files then give empty strings instead of errors.
    ThunderbirdStore bare(dir / "empty-profile", dir / "no-application.ini", [](auto) {});
    std::filesystem::create_directories(dir / "empty-profile");
    EXPECT_EQ(bare.version(), "") << "not installed";
    EXPECT_EQ(bare.defaultAccount(), "") << "no account yet";
}

// Creating an existing name replaces its content under the same path, so identities that point at
// the file need no new preference.
TEST_F(ThunderbirdStoreTest, SignaturesAreFilesThatChangeInPlace) {
    expectOk(store.createSignature(kNew, "<p>v1</p>"));
    EXPECT_EQ(readFile(signatureFile(kNew)), "<p>v1</p>");
    EXPECT_EQ(store.signature(kNew).value(), std::optional<std::string>("<p>v1</p>"));
    expectOk(store.createSignature(kNew, "<p>v2</p>"));
    EXPECT_EQ(store.signature(kNew).value(), std::optional<std::string>("<p>v2</p>"));
    // The dots and the slash are encoded, which makes the file name "_2e_2e_2fescape.html". The
    // next two checks look at the places where the raw name could have led.
    expectOk(store.createSignature("../escape", "<p>x</p>"));
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "escape"));
    EXPECT_FALSE(std::filesystem::exists(profile / "escape"));
    expectOk(store.deleteSignature(kNew));
    EXPECT_EQ(store.signature(kNew).value(), std::optional<std::string>());
    EXPECT_EQ(store.signature("../escape").value(), std::optional<std::string>("<p>x</p>"));
    EXPECT_EQ(prefsJs(), kPrefsJs) << "signature files alone touch no preference";
    EXPECT_EQ(userJs(), kUserJs);
    EXPECT_THAT(notes, IsEmpty());
}

TEST_F(ThunderbirdStoreTest, TheDigestsAreOfTheAgentsFilesAsTheyAreNow) {
    using Digests = std::map<std::string, std::string>;
    // Collects the digests into a map so that the order in which the store lists them does not
    // matter. After a failure it returns what it has, an empty map, and the comparison that
    // follows fails as well.
    auto digests = [&] {
        auto held = store.signatureDigests();
        EXPECT_TRUE(held) << (held ? "" : held.error().describe());
        Digests all;
        if (held)
            for (auto& [name, digest] : *held) all.emplace(name, digest);
        return all;
    };
    EXPECT_EQ(digests(), Digests()) << "no folder yet";
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder()));

    const std::string longName(300, 'L');  // a shortened file name and a ".name" beside it
    expectOk(store.createSignature(kNew, "<p>new</p>"));
    expectOk(store.createSignature(longName, "<p>long</p>"));
    // An empty signature is still a signature: its file exists and has a digest, unlike a name
    // without a file.
    expectOk(store.createSignature("Empty", ""));
    writeFile(store.agentFolder() / "Signatures" / "notes.txt", "not a signature");
    EXPECT_EQ(digests(), (Digests{{std::string(kNew), mailclient::signatureDigest("<p>new</p>")},
                                  {longName, mailclient::signatureDigest("<p>long</p>")},
                                  {"Empty", mailclient::signatureDigest("")}}));

    // Edited or removed by someone else: read from the files, not remembered.
    writeFile(signatureFile(kNew), "<p>edited by hand</p>");
    // The store is not told about either change, so a remembered digest or list of names would
    // show up in the next comparison.
    std::filesystem::remove(signatureFile("Empty"));
    EXPECT_EQ(digests(),
              (Digests{{std::string(kNew), mailclient::signatureDigest("<p>edited by hand</p>")},
                       {longName, mailclient::signatureDigest("<p>long</p>")}}));
}

// Alice has id1 in account1 and id2 in account2, and both must be changed, while id3 belongs to
// bob. The address is given in other letter case than in prefs.js, so it must be compared without
// regard to case.
TEST_F(ThunderbirdStoreTest, ApplyPointsEveryIdentityOfTheAddressAtTheFileInBothPrefFiles) {
    expectOk(store.createSignature(kNew, "<p>same</p>"));
    expectOk(store.createSignature(kReply, "<p>same</p>"));
    expectOk(store.applyDefaults("Alice@Example.com", kNew, kReply));

    // Replies count as covered although the identities point at kNew, because kReply has the same
    // content. The merge loses nothing, since the names of id1 and id2 have different prefixes.
    PrefMap expected = managed("id1", kNew, true);
    expected.merge(managed("id2", kNew, true));
    EXPECT_EQ(userJs(), kUserJs) << "with Thunderbird stopped, prefs.js alone carries the change";

    // Thunderbird does not run: prefs.js holds the same values and every other line.
    PrefMap wanted = parse(kPrefsJs);
    // Starting from the user's own preferences, only the agent's names are replaced or added. Her
    // htmlSigText thus stays in `wanted`, and the comparison proves that a takeover leaves it
    // alone.
    for (const auto& [name, value] : expected) wanted.insert_or_assign(name, value);
    EXPECT_EQ(parse(prefsJs()), wanted);
    for (std::string_view line :
         {"// Thunderbird writes this file; our lines must survive.\n",
          "user_pref(\"mail.pane_config.dynamic\", 2);\n",
          "user_pref(\"mail.identity.id3.useremail\", \"bob@example.com\");\n"})
        EXPECT_THAT(prefsJs(), HasSubstr(std::string(line)));
    EXPECT_THAT(notes, IsEmpty()) << "the same content for replies needs no warning";

    // Applying again changes nothing in either file.
    const std::string before = prefsJs() + userJs();
    // Compared as text, not as maps, so that even a rewrite with the same values in another order
    // would be noticed.
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_EQ(prefsJs() + userJs(), before);
}

// An identity has one signature for new messages, replies and forwards. The test walks through
// what applyDefaults makes of that: an absent argument leaves that default as it is, and an empty
// name means no signature.
TEST_F(ThunderbirdStoreTest, OneSignaturePerIdentityIsSaidInAWarning) {
    expectOk(store.createSignature(kNew, "<p>new</p>"));
    // kReply names a signature that does not exist yet, so there is nothing a warning could be
    // about. Creating it with other content makes the same call warn.
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_THAT(notes, IsEmpty()) << "no reply signature, so none is lost";
    expectOk(store.createSignature(kReply, "<p>reply</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_THAT(notes, ElementsAre("Warning: Thunderbird has one signature per identity: replies "
                                   "and forwards from alice@example.com get Default New Email "
                                   "Signature instead of Default Reply Forward Email Signature"))
        << "one entry for both identities";
    PrefMap both = managed("id1", kNew, true);
    both.merge(managed("id2", kNew, true));
    EXPECT_EQ(valuesOf(parse(prefsJs()), both), both);

    notes.clear();
    // New messages keep kNew, and only the two switches for replies and forwards are turned off.
    expectOk(store.applyDefaults("alice@example.com", std::nullopt, ""));
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_EQ(parse(prefsJs()).at("mail.identity.id1.sig_on_reply"), PrefValue(false))
        << "no signature for replies and forwards";
    EXPECT_EQ(parse(prefsJs()).at("mail.identity.id1.sig_on_fwd"), PrefValue(false));

    // None for new messages: the identities get their own back, and a reply signature cannot
    // be had without one for new messages.
    expectOk(store.applyDefaults("alice@example.com", "", std::nullopt));
    // bob was never taken over and alice has just been let go, so both lack an agent's signature
    // for new messages. The reply signature is then not set at all, and the calls succeed with a
    // warning.
    expectOk(store.applyDefaults("bob@example.com", std::nullopt, kReply));
    expectOk(store.applyDefaults("alice@example.com", std::nullopt, kReply));
    EXPECT_THAT(notes, ElementsAre("Warning: Thunderbird has one signature per identity: "
                                   "bob@example.com has no signature for new messages from the "
                                   "agent, so its replies and forwards do not get Default Reply "
                                   "Forward Email Signature either",
                                   "Warning: Thunderbird has one signature per identity: "
                                   "alice@example.com has no signature for new messages from the "
                                   "agent, so its replies and forwards do not get Default Reply "
                                   "Forward Email Signature either"));
    EXPECT_EQ(block(), PrefMap{});
    EXPECT_EQ(parse(prefsJs()), parse(kPrefsJs));
}

// Before the first change of an identity, its own values are saved in Backups under its key, with
// the prefix "backup." for each name. Letting go puts them back and removes the backup.
TEST_F(ThunderbirdStoreTest, LettingGoRestoresTheUsersOwnSignatureExactly) {
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    expectOk(store.createSignature(kReply, "<p>agent</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, ""));
    const auto backups = store.agentFolder() / "Backups";
    EXPECT_THAT(
        readFile(backups / "id1.js"),
        HasSubstr(R"(user_pref("backup.htmlSigText", "<b>Alice's own</b>\n-- \"quoted\"");)"));
    EXPECT_THAT(readFile(backups / "id2.js"),
                HasSubstr(R"(user_pref("backup.sig_file", "/home/alice/own.html");)"));

    // A second takeover keeps the first backup, not the agent's own values.
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_THAT(readFile(backups / "id2.js"), HasSubstr("/home/alice/own.html"));

    // Two ways of letting go must end in the same state. deleteSignatures comes last because it
    // also takes the signature files, which the applyDefaults at the top of the loop needs.
    for (const char* how : {"applyNone", "deleteSignatures"}) {
        SCOPED_TRACE(how);
        expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
        if (std::string_view(how) == "applyNone")
            expectOk(store.applyDefaults("alice@example.com", "", ""));
        else
            expectOk(store.deleteSignatures());
        EXPECT_EQ(parse(prefsJs()), parse(kPrefsJs)) << "set ones come back, others are reset";
        EXPECT_EQ(userJs(), kUserJs) << "the block is gone, the user's lines are not";
        EXPECT_FALSE(std::filesystem::exists(backups / "id1.js"));
        EXPECT_FALSE(std::filesystem::exists(backups / "id2.js"));
    }
    EXPECT_EQ(store.signature(kNew).value(), std::optional<std::string>())
        << "deleteSignatures took the file";
    EXPECT_THAT(notes, IsEmpty());
}

// Thunderbird writes prefs.js from memory when it quits, so a change made there while it runs
// would be lost. This test follows a takeover and a release that are both made at such a time.
TEST_F(ThunderbirdStoreTest, WhileThunderbirdRunsOnlyUserJsChangesAndTheRestFollowsLater) {
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    {
        // The held lock makes the store treat Thunderbird as running; the end of this scope
        // releases it and so stands for Thunderbird quitting.
        LockHolder thunderbird(profile / ".parentlock");
        expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
        EXPECT_EQ(prefsJs(), kPrefsJs) << "never touched while Thunderbird runs";
        EXPECT_EQ(block().at("mail.identity.id1.attach_signature"), PrefValue(true));
        EXPECT_THAT(notes, ::testing::Contains("Warning: Thunderbird is running: the changed "
                                               "default signatures take effect when Thunderbird "
                                               "next starts"));
    }
    // Thunderbird quit and wrote its prefs.js from memory, without the agent's values.
    notes.clear();
    // Creating a signature changes no preference by itself. It serves here as the next change with
    // Thunderbird stopped, which also carries out what is still waiting.
    expectOk(store.createSignature(kNew, "<p>agent v2</p>"));
    EXPECT_EQ(parse(prefsJs()).at("mail.identity.id1.sig_file"), PrefValue(signatureFile(kNew)))
        << "the next change with Thunderbird stopped brings prefs.js along";
    EXPECT_THAT(notes, IsEmpty());

    // Let go while it runs: user.js carries the backup until Thunderbird has stopped again.
    const std::string managedPrefsJs = prefsJs();
    {
        // prefs.js still holds the agent's values and user.js can only set a preference, not
        // remove one. The block must therefore name a value for what the agent had added as well,
        // such as false for attach_signature of id1, which she had never set.
        LockHolder thunderbird(profile / ".parentlock");
        expectOk(store.applyDefaults("alice@example.com", "", ""));
        EXPECT_EQ(prefsJs(), managedPrefsJs);
        const PrefMap starting = startingPrefs();
        EXPECT_EQ(starting.at("mail.identity.id1.attach_signature"), PrefValue(false));
        EXPECT_EQ(starting.at("mail.identity.id1.htmlSigText"),
                  PrefValue(std::string("<b>Alice's own</b>\n-- \"quoted\"")));
        EXPECT_EQ(starting.at("mail.identity.id1.sig_on_fwd"), PrefValue(true));
        EXPECT_EQ(starting.at("mail.identity.id1.sig_on_reply"), PrefValue(true)) << "the default";
        EXPECT_EQ(starting.at("mail.identity.id2.sig_file"),
                  PrefValue(std::string("/home/alice/own.html")));
        EXPECT_EQ(starting.at("mail.identity.id2.sig_file-rel"),
                  PrefValue(std::string("[ProfD]../../own.html")));
        EXPECT_EQ(starting.at("mail.identity.id2.attach_signature"), PrefValue(true));
    }
    // With the lock gone, the preferences can be really removed, so prefs.js returns to the user's
    // own values and neither the block nor the backup is needed any longer.
    expectOk(store.createSignature("Other", "<p>o</p>"));
    EXPECT_EQ(parse(prefsJs()), parse(kPrefsJs));
    EXPECT_EQ(userJs(), kUserJs);
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Backups" / "id1.js"));
}

// Let go while Thunderbird runs: the block brings the user's signature back at the next start but
// does not pin it, and goes at the next change with Thunderbird stopped.
TEST_F(ThunderbirdStoreTest, LettingGoWhileThunderbirdRunsDoesNotPinTheOldSignature) {
    // The administrator's default beside the installation's application.ini.
    writeFile(dir / "defaults" / "pref" / "site.js",
              "pref(\"mail.identity.default.sig_on_reply\", false);\n");
    // Taken over with Thunderbird stopped, so prefs.js already holds the agent's values when the
    // release comes and the block has to override them.
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    {
        LockHolder thunderbird(profile / ".parentlock");
        expectOk(store.applyDefaults("alice@example.com", "", ""));
        EXPECT_EQ(block().at("mail.identity.id1.sig_on_reply"), PrefValue(false))
            << "where she had no value, the administrator's default stands in";
        EXPECT_EQ(block().at("mail.identity.id1.sig_on_fwd"), PrefValue(true)) << "her own";
        EXPECT_FALSE(block().contains("mail.identity.id1.htmlSigText")) << "never the agent's";
    }
    runThunderbird();  // quits: prefs.js holds the agent's values it ran with
    const std::string edited = "<b>Alice, edited in Thunderbird</b>";
    // Lines in user.js win at every start, so a block that named htmlSigText would undo her edit
    // each time. It is left out because the agent had not changed it.
    runThunderbird([&](PrefMap& memory) {  // starts with the block; she edits her signature
        EXPECT_EQ(memory.at("mail.identity.id1.attach_signature"), PrefValue(false));
        memory.insert_or_assign("mail.identity.id1.htmlSigText", edited);
    });
    EXPECT_EQ(startingPrefs().at("mail.identity.id1.htmlSigText"), PrefValue(edited))
        << "the block holds only what the agent had changed, not her edit";
    const std::string beforeChange = prefsJs();

    expectOk(store.createSignature("Other", "<p>o</p>"));
    EXPECT_EQ(userJs(), kUserJs) << "the block has gone";
    const PrefMap prefs = parse(prefsJs());
    EXPECT_EQ(prefs.at("mail.identity.id1.htmlSigText"), PrefValue(edited));
    EXPECT_EQ(prefs.at("mail.identity.id1.sig_on_fwd"), PrefValue(true)) << "her own value";
    for (std::string_view unset : {"attach_signature", "sig_file", "sig_file-rel", "sig_on_reply"})
        EXPECT_FALSE(prefs.contains("mail.identity.id1." + std::string(unset)))
            << unset << ": no built-in default stays set";
    PrefMap rest = parse(beforeChange);
    for (std::string_view unset : {"attach_signature", "sig_file", "sig_file-rel", "sig_on_reply"})
        rest.erase("mail.identity.id1." + std::string(unset));
    rest.erase("mail.identity.id2.sig_on_reply");  // stand-ins too: id2 had none of its own
    rest.erase("mail.identity.id2.sig_on_fwd");
    EXPECT_EQ(prefs, rest) << "nothing else changed";
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Backups"));
}

// A running Thunderbird still has the old paths in memory, so deleting the files at once would
// leave it without them. The signatures are only retired, and a later call with Thunderbird
// stopped removes the files.
TEST_F(ThunderbirdStoreTest, RemoveAllWhileThunderbirdRunsKeepsTheFilesUntilItHasStopped) {
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    expectOk(store.createSignature("Extra", "<p>extra</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    {
        LockHolder thunderbird(profile / ".parentlock");
        expectOk(store.deleteSignatures());
        EXPECT_EQ(readFile(signatureFile(kNew)), "<p>agent</p>")
            << "compose windows still read it until the restart";
        EXPECT_EQ(store.signature(kNew).value(), std::optional<std::string>()) << "but it is gone";
        EXPECT_EQ(store.signature("Extra").value(), std::optional<std::string>());
        // A later update assigns Extra again while Thunderbird still runs.
        expectOk(store.createSignature("Extra", "<p>extra</p>"));
        EXPECT_EQ(store.signature("Extra").value(), std::optional<std::string>("<p>extra</p>"));
        // Deleting a retired signature again succeeds and must not remove its file early.
        expectOk(store.deleteSignature(kNew));
        EXPECT_TRUE(std::filesystem::exists(signatureFile(kNew)));
    }
    // The name does not exist and nothing is deleted for it. The call matters as the first change
    // after Thunderbird has stopped, which finishes the pending release and removes kNew but
    // spares Extra.
    expectOk(store.deleteSignature("Nothing"));
    EXPECT_FALSE(std::filesystem::exists(signatureFile(kNew)));
    EXPECT_EQ(readFile(signatureFile("Extra")), "<p>extra</p>");
    EXPECT_EQ(parse(prefsJs()), parse(kPrefsJs));
    EXPECT_EQ(userJs(), kUserJs);
}

// A preference file that is read-only or owned by someone else is taken as managed by an
// administrator. Giving a file to another user needs root, and root could write even a read-only
// file, so the refusal has to come from looking at the file and not from a failed write.
TEST_F(ThunderbirdStoreTest, AManagedPreferenceFileIsAnErrorAndStaysAsItIs) {
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const std::filesystem::path&)> manage;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only user.js", "user.js",
         [](const auto& file) { std::filesystem::permissions(file, std::filesystem::perms(0444)); },
         "is read-only"},
        {"user.js of another user", "user.js",
         [](const auto& file) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
         "belongs to another user (uid 65534)"},
        {"read-only prefs.js", "prefs.js",
         [](const auto& file) { std::filesystem::permissions(file, std::filesystem::perms(0444)); },
         "is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other;
        const auto folder = other / "profile";
        writeFile(folder / "prefs.js", kPrefsJs);
        writeFile(folder / "user.js", kUserJs);
        c.manage(folder / c.file);
        // user.js is written only while Thunderbird runs.
        std::optional<LockHolder> thunderbird;
        if (std::string_view(c.file) == "user.js") thunderbird.emplace(folder / ".parentlock");
        ThunderbirdStore managedStore(folder, dir / "application.ini", [](auto) {});
        // Signature files lie in the agent's own folder, so creating one still works; only the
        // change of preferences is refused.
        expectOk(managedStore.createSignature(kNew, "<p>agent</p>"));
        auto refused = managedStore.applyDefaults("alice@example.com", kNew, kReply);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().where, (folder / c.file).string());
        EXPECT_THAT(refused.error().describe(), HasSubstr(c.reason));
        EXPECT_EQ(readFile(folder / "user.js"), kUserJs);
        EXPECT_EQ(readFile(folder / "prefs.js"), kPrefsJs);
        // The backup belongs to a takeover. One left behind by a refused change would make a later
        // release restore values that were never replaced.
        EXPECT_FALSE(std::filesystem::exists(managedStore.agentFolder() / "Backups"));
    }
}

// What the agent added is taken back: the profile is again as it was, byte for byte.
TEST_F(ThunderbirdStoreTest, LettingGoLeavesTheProfileAsItWas) {
    struct Case {
        const char* what;
        std::optional<std::string> userJs;
    };
    const Case cases[] = {
        {"no user.js", std::nullopt},
        {"user.js without a final line end", "user_pref(\"mailnews.start_page.enabled\", false);"},
        {"user.js with CR LF and no final line end", "// mine\r\nuser_pref(\"a.b\", 1);"},
    };
    // Maps relative paths to contents. Folders get an entry too, so even an empty folder of the
    // agent's left in the profile makes the comparison fail.
    const auto snapshot = [](const std::filesystem::path& folder) {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            entries[entry.path().lexically_relative(folder).string()] =
                entry.is_directory() ? "<folder>" : readFile(entry.path());
        return entries;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one profile, so the user.js of the case before has to go first; for the
        // first case that leaves none.
        std::filesystem::remove(profile / "user.js");
        if (c.userJs) writeFile(profile / "user.js", *c.userJs);
        const auto before = snapshot(profile);
        expectOk(store.createSignature(kNew, "<p>agent</p>"));
        expectOk(store.createSignature("Extra", "<p>extra</p>"));
        expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
        // Without proof that something changed, the equality at the end would also hold for a
        // store that does nothing.
        ASSERT_NE(snapshot(profile), before);
        expectOk(store.deleteSignatures());
        EXPECT_EQ(snapshot(profile), before);
    }
}

TEST_F(ThunderbirdStoreTest, KeepsTheUserJsLinkAndChangesNothingForAnUnknownAddress) {
    // The real file moves out of the profile and a link takes its place. The lock is held
    // afterwards so that the change goes into user.js: replacing the link with a new file would
    // cut the user's own copy off.
    std::filesystem::rename(profile / "user.js", dir / "dotfiles-user.js");
    std::filesystem::create_symlink(dir / "dotfiles-user.js", profile / "user.js");
    LockHolder thunderbird(profile / ".parentlock");
    expectOk(store.createSignature(kNew, "<p>a</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, std::nullopt));
    EXPECT_TRUE(std::filesystem::is_symlink(profile / "user.js"));
    EXPECT_THAT(readFile(dir / "dotfiles-user.js"), HasSubstr(std::string(kUserJsBlockBegin)));

    const std::string before = prefsJs() + userJs();
    // An address that no identity has is not an error. The call succeeds, writes neither file and
    // reports it as a warning.
    expectOk(store.applyDefaults("carol@example.com", kNew, kReply));
    EXPECT_THAT(notes,
                Contains(AllOf(StartsWith("Warning: no identity of the Thunderbird profile "),
                               HasSubstr("has the address carol@example.com"))));
    EXPECT_EQ(prefsJs() + userJs(), before);
}

// prefs.js kept in a folder of dot files stays a link, like user.js; what a writer killed
// before its rename left beside either file goes at the next change.
TEST_F(ThunderbirdStoreTest, KeepsThePrefsJsLinkAndRemovesStaleCopies) {
    std::filesystem::rename(profile / "prefs.js", dir / "dotfiles-prefs.js");
    std::filesystem::create_symlink(dir / "dotfiles-prefs.js", profile / "prefs.js");
    // Leftover copies carry the name of the file, "~" and six letters or digits. For a linked file
    // they lie beside the target, not beside the link, while "user.js.backup" does not fit the
    // pattern and has to stay.
    writeFile(profile / "user.js~a1B2c3", std::string(4096, 'u'));
    writeFile(dir / "dotfiles-prefs.js~Zz9Yy8", "torn");
    writeFile(profile / "user.js.backup", "the user's own copy");
    expectOk(store.createSignature(kNew, "<p>a</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, std::nullopt));
    EXPECT_TRUE(std::filesystem::is_symlink(profile / "prefs.js"));
    // The new preferences have to be in the target of the link, which shows that the change was
    // written through it.
    EXPECT_THAT(readFile(dir / "dotfiles-prefs.js"), HasSubstr(signatureFile(kNew)));
    EXPECT_FALSE(std::filesystem::exists(profile / "user.js~a1B2c3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "dotfiles-prefs.js~Zz9Yy8"));
    EXPECT_EQ(readFile(profile / "user.js.backup"), "the user's own copy");
}

TEST_F(ThunderbirdStoreTest, AFifoInThePlaceOfAPrefsFileIsRefusedWithoutHanging) {
    for (const char* name : {"user.js", "prefs.js"}) {
        SCOPED_TRACE(name);
        const std::string saved = readFile(profile / name);
        std::filesystem::remove(profile / name);
        ASSERT_EQ(::mkfifo((profile / name).c_str(), 0600), 0);
        auto refused = store.applyDefaults("alice@example.com", kNew, kReply);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().describe(),
                  (profile / name).string() + ": cannot read: is a FIFO, not a regular file");
        // Restores the ordinary file, so that the next round meets only its own FIFO.
        std::filesystem::remove(profile / name);
        writeFile(profile / name, saved);
    }
}

TEST_F(ThunderbirdStoreTest, RefusesABlockThunderbirdWouldNotRead) {
    LockHolder thunderbird(profile / ".parentlock");
    // The block goes behind the user's text, so an unclosed comment would swallow it and
    // Thunderbird would start without the signature. The store has to notice this before it writes
    // anything.
    const std::string open = kUserJs + "/* the user's comment, never closed\n";
    writeFile(profile / "user.js", open);
    auto refused = store.applyDefaults("alice@example.com", kNew, kReply);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().describe(), HasSubstr("would not read the block"));
    EXPECT_EQ(userJs(), open);
    EXPECT_EQ(prefsJs(), kPrefsJs);
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Backups" / "id1.js"))
        << "no record of a takeover that did not happen";

    // The line comment has no line end, so the block must start on a new line; otherwise its first
    // line would become part of the comment. Unlike the open block comment this can be handled,
    // and the change succeeds.
    writeFile(profile / "user.js", kUserJs + "// a comment without a line end");
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_EQ(block().at("mail.identity.id1.attach_signature"), PrefValue(true));
}

// The lock file in the agent's folder lets one change at a time through. The test holds the lock
// itself, lets a second store wait for it in a thread, and checks that the change happens only
// after the release.
TEST_F(ThunderbirdStoreTest, AChangeWaitsWhileAnotherHoldsTheProfilesLock) {
    auto held = common::ChangeLock::acquire(store.agentFolder() / ".lock", std::chrono::seconds(30),
                                            "a profile");
    ASSERT_TRUE(held);
    std::atomic<bool> done = false;
    std::thread other([&] {
        ThunderbirdStore second(profile, dir / "application.ini", [](auto) {});
        expectOk(second.applyDefaults("alice@example.com", kNew, std::nullopt));
        done = true;
    });
    // Gives the thread time to reach the lock. On a slow machine it may not have got that far, but
    // the two checks below hold then as well, so the pause cannot make the test fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    EXPECT_EQ(userJs(), kUserJs);
    // A third attempt with a short limit shows the other outcome: it gives up after 20 ms with an
    // error. The checks on it are not fatal, because returning here with `other` not yet joined
    // would end the whole program.
    auto busy = common::ChangeLock::acquire(store.agentFolder() / ".lock",
                                            std::chrono::milliseconds(20), "a profile");
    EXPECT_FALSE(busy);
    if (!busy) {
        EXPECT_THAT(busy.error().describe(), HasSubstr("another script object"));
    }
    { auto release = std::move(*held); }
    // The lock has just been released by moving it into a scope of its own. Joining first makes
    // sure the change is complete before prefs.js is read.
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(parse(prefsJs()).at("mail.identity.id1.attach_signature"), PrefValue(true));
}

// An identity deleted, its key reused for a new one, or given another address is let go at the
// agent's next change: the new or changed identity does not compose with the company signature.
TEST_F(ThunderbirdStoreTest, IdentitiesThatGoOrChangeTheirAddressAreLetGo) {
    // Takes over id1 and id2, so there are backups for both keys when the identities change below.
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    // Thunderbird runs: the user deletes id2 and adds a personal identity under the freed key;
    // she gives id1 another address.
    runThunderbird([](PrefMap& memory) {
        // Removes the preferences of id2 except the three the agent had set, so the new identity
        // under that key starts out with the agent's file. The new address is what shows that the
        // key now belongs to someone else.
        std::erase_if(memory, [](const auto& pref) {
            return pref.first.starts_with("mail.identity.id2.") &&
                   !pref.first.ends_with(".attach_signature") &&
                   !pref.first.ends_with(".sig_file") && !pref.first.ends_with(".sig_file-rel");
        });
        memory.insert_or_assign("mail.identity.id2.useremail", std::string("me@personal.test"));
        memory.insert_or_assign("mail.identity.id1.useremail", std::string("alice@new.example"));
    });
    // The agent's first question of a bridge puts this in order, though it writes nothing else.
    ASSERT_TRUE(store.signatureDigests());
    const PrefMap prefs = parse(prefsJs());
    EXPECT_EQ(prefs.at("mail.identity.id2.useremail"), PrefValue(std::string("me@personal.test")));
    EXPECT_EQ(prefs.at("mail.identity.id2.sig_file"),
              PrefValue(std::string("/home/alice/own.html")))
        << "the identity under the key gets what was there before, not the company's file";
    // Under its new address id1 is no longer one the defaults were applied to, so the agent's
    // value goes, while her own signature text was never touched.
    EXPECT_FALSE(prefs.contains("mail.identity.id1.attach_signature"));
    EXPECT_EQ(prefs.at("mail.identity.id1.htmlSigText"),
              PrefValue(std::string("<b>Alice's own</b>\n-- \"quoted\"")));
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Backups"));

    // Deleted for good: nothing of the agent's stays set for the key.
    expectOk(store.applyDefaults("bob@example.com", kNew, std::nullopt));
    runThunderbird([](PrefMap& memory) {
        memory.insert_or_assign("mail.account.account2.identities", std::string("id2"));
    });
    expectOk(store.createSignature("Other", "<p>o2</p>"));
    EXPECT_FALSE(parse(prefsJs()).contains("mail.identity.id3.sig_file"));
    EXPECT_EQ(userJs(), kUserJs);
}

// Deleted while Thunderbird runs, an identity keeps its lines in prefs.js (Thunderbird writes
// them back as it quits) and its key goes to the next identity after a restart: the agent takes
// them away at its first change with Thunderbird stopped.
TEST_F(ThunderbirdStoreTest, AnIdentityDeletedWhileThunderbirdRunsLeavesNothingForItsKey) {
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    // Recorded before the deletion, as the names and values whose presence is checked first while
    // Thunderbird runs and again after it has quit.
    const PrefMap applied = managed("id2", kNew, true);
    {
        LockHolder thunderbird(profile / ".parentlock");
        std::string listed = prefsJs();
        // Plays the user deleting id2: the nine characters of "id2,id3" with its quotes become
        // "id3" with quotes. The preferences of id2 stay in the file.
        listed.replace(listed.find("\"id2,id3\""), 9, "\"id3\"");
        writeFile(profile / "prefs.js", listed);
        // Asking for the digests also looks after identities that are gone. While Thunderbird runs
        // it must leave prefs.js alone, so the values of id2 have to be there still.
        ASSERT_TRUE(store.signatureDigests());
        EXPECT_EQ(valuesOf(parse(prefsJs()), applied), applied) << "Thunderbird's file";
    }
    runThunderbird();  // it quits, writing the deleted identity's lines back
    ASSERT_TRUE(store.signatureDigests());
    // An empty map means that not one of the agent's preferences for id2 is left. The check after
    // it shows that id1, which still exists, keeps its takeover.
    EXPECT_EQ(valuesOf(parse(prefsJs()), applied), PrefMap{});
    EXPECT_EQ(parse(prefsJs()).at("mail.identity.id1.attach_signature"), PrefValue(true));
}

// With Thunderbird stopped prefs.js alone carries a change; what the user then chooses in
// Account Settings stands until the agent applies the defaults again.
TEST_F(ThunderbirdStoreTest, TheUsersChoiceStandsUntilTheDefaultsAreAppliedAgain) {
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_EQ(userJs(), kUserJs);
    // Unticks the signature for id1 and records a successful start. The time lies five seconds
    // ahead so that the start counts as later than a block written within the same second; the
    // cast gives the 32-bit integer that preferences hold.
    const auto untick = [](PrefMap& memory) {
        memory.insert_or_assign("mail.identity.id1.attach_signature", false);
        memory.insert_or_assign("toolkit.startup.last_success",
                                static_cast<std::int32_t>(std::time(nullptr) + 5));
    };
    runThunderbird(untick);
    // Writes new content for the signature but is no order to set the defaults, so the unticked
    // box must stay as she left it.
    expectOk(store.createSignature(kNew, "<p>agent v2</p>"));
    EXPECT_EQ(parse(prefsJs()).at("mail.identity.id1.attach_signature"), PrefValue(false));
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_EQ(parse(prefsJs()).at("mail.identity.id1.attach_signature"), PrefValue(true))
        << "applying again applies again";

    // Applied while Thunderbird runs: the block waits for its next start, and goes once a
    // Thunderbird started after it has run, whether it runs at the agent's next change or not.
    for (const bool runsAgain : {true, false}) {
        SCOPED_TRACE(runsAgain ? "running again" : "stopped again");
        {
            LockHolder thunderbird(profile / ".parentlock");
            expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
            EXPECT_EQ(block().at("mail.identity.id1.attach_signature"), PrefValue(true));
            // A change made under the same lock must not drop the block, because the running
            // Thunderbird started before it was written and has not read it.
            expectOk(store.createSignature("Other", "<p>o</p>"));
            EXPECT_FALSE(block().empty()) << "the same Thunderbird has not read it yet";
        }
        runThunderbird(untick);  // it starts with the block, she unticks, it quits
        if (runsAgain) {
            LockHolder restarted(profile / ".parentlock");
            expectOk(store.createSignature("Other", "<p>o2</p>"));
            EXPECT_EQ(userJs(), kUserJs);
        } else {
            expectOk(store.createSignature("Other", "<p>o3</p>"));
            EXPECT_EQ(userJs(), kUserJs);
        }
        // Looks at what the next start would use, prefs.js and user.js together, so a leftover
        // block that brings the value back would be caught.
        EXPECT_EQ(startingPrefs().at("mail.identity.id1.attach_signature"), PrefValue(false));
    }
}

// Each kind of administrator's lock, where Thunderbird reads it, on one of id1's preferences.
struct LockCase {
    const char* what;
    std::filesystem::path file;
    std::string text;
    std::string where;
};

// The three cases lock three different preferences, so the check must cover more than
// attach_signature. For the configuration file the message has to name the lockPref call as well
// as the path.
std::vector<LockCase> lockCases(const std::filesystem::path& dir) {
    return {
        {"policies.json", dir / "distribution" / "policies.json",
         R"({"policies": {"Preferences": {"mail.identity.id1.attach_signature": )"
         R"({"Value": false, "Status": "locked"}}}})",
         (dir / "distribution" / "policies.json").string()},
        {"locked default", dir / "defaults" / "pref" / "site.js",
         "pref(\"mail.identity.id1.sig_file-rel\", \"[ProfD]../company.html\", locked);\n",
         (dir / "defaults" / "pref" / "site.js").string()},
        {"autoconfig", dir / "quillary.cfg",
         "// the first line is skipped\nlockPref(\"mail.identity.id1.sig_on_reply\", false);\n",
         "lockPref in " + (dir / "quillary.cfg").string()},
    };
}

// Puts `lock` in place, alone.
void placeLock(const std::filesystem::path& dir, const LockCase& lock) {
    // Removes what earlier cases have put there, so an error can only come from the lock under
    // test. Removing something that does not exist is no error here.
    std::filesystem::remove_all(dir / "distribution");
    std::filesystem::remove_all(dir / "defaults");
    std::filesystem::remove(dir / "quillary.cfg");
    // A configuration file is read only if a default preference names it, and the obscure value 0
    // has it read as plain text. The label is compared as a string_view because comparing two char
    // pointers would compare addresses.
    if (std::string_view(lock.what) == "autoconfig")
        writeFile(dir / "defaults" / "pref" / "autoconfig.js",
                  "pref(\"general.config.filename\", \"quillary.cfg\");\n"
                  "pref(\"general.config.obscure_value\", 0);\n");
    writeFile(lock.file, lock.text);
}

// Administrators' locks, where Thunderbird reads them, keep the signature from being set: the
// change fails, names the preference and the lock, and writes nothing.
TEST_F(ThunderbirdStoreTest, AnAdministratorsLockFailsTheChangeAndSaysWhere) {
    expectOk(store.createSignature(kNew, "<p>agent</p>"));
    for (const LockCase& c : lockCases(dir.path())) {
        SCOPED_TRACE(c.what);
        placeLock(dir.path(), c);
        // Only id1 is locked, but id2 has the same address and must not be changed either: the
        // comparison with the whole of prefs.js shows that nothing is applied in part.
        auto refused = store.applyDefaults("alice@example.com", kNew, kReply);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().describe(), AllOf(HasSubstr("mail.identity.id1."),
                                                      HasSubstr("is locked"), HasSubstr(c.where)));
        EXPECT_EQ(prefsJs(), kPrefsJs);
        EXPECT_EQ(userJs(), kUserJs);
    }

    // Thunderbird reads sig_file-rel first: a lock on sig_file alone is only worth a warning.
    placeLock(dir.path(),
              {"sig_file alone", dir / "defaults" / "pref" / "site.js",
               "pref(\"mail.identity.id1.sig_file\", \"/srv/company.html\", locked);\n", ""});
    // The lock leaves sig_file-rel free, and as Thunderbird goes by that one, the agent's
    // signature still shows. The change therefore succeeds and the lock is only reported.
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_THAT(notes,
                Contains(AllOf(StartsWith("Warning: mail.identity.id1.sig_file is locked in "),
                               HasSubstr("from mail.identity.id1.sig_file-rel"))));
    EXPECT_EQ(startingPrefs().at("mail.identity.id1.sig_file-rel"),
              PrefValue(relativeSignatureFile(kNew)));
    notes.clear();

    // A lock on the identities' default is overridden by the agent's own value: only a warning.
    std::filesystem::remove_all(dir / "defaults");
    // The defaults folder and the configuration file go by hand, since placeLock is not used for
    // the policy that follows.
    std::filesystem::remove(dir / "quillary.cfg");
    // The policy gives a bare value without a status, which counts as locked, as the expected
    // warning says. It concerns the default for identities, and a value set for one identity comes
    // before that.
    writeFile(dir / "distribution" / "policies.json",
              R"({"policies": {"Preferences": {"mail.identity.default.sig_on_reply": false}}})");
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    EXPECT_THAT(notes, Contains(AllOf(StartsWith("Warning: mail.identity.default.sig_on_reply is "
                                                 "locked in "),
                                      HasSubstr("overrides it"))));
}

// A lock put in after the agent applied: a later change that writes the signature an identity
// shows fails as well, while changes that do not reach a locked identity go on.
TEST_F(ThunderbirdStoreTest, ALockAddedLaterFailsAChangeOfTheLockedIdentitysSignature) {
    // The old lock is removed before anything else in the round, because it would also refuse the
    // set-up below. deleteSignatures then lets the identities go, so that each round starts with a
    // fresh takeover.
    for (const LockCase& c : lockCases(dir.path())) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "distribution");
        std::filesystem::remove_all(dir / "defaults");
        std::filesystem::remove(dir / "quillary.cfg");
        expectOk(store.deleteSignatures());
        expectOk(store.createSignature(kNew, "<p>agent</p>"));
        expectOk(store.createSignature(kReply, "<p>reply</p>"));
        expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
        placeLock(dir.path(), c);
        const std::string applied = prefsJs();

        // Only the content would change and no preference, but id1 has this signature as its
        // default and its lock keeps it from showing. Reporting success would be misleading, so
        // the error names the address too.
        auto refused = store.createSignature(kNew, "<p>changed</p>");
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().describe(),
                    AllOf(HasSubstr("mail.identity.id1."), HasSubstr("is locked"),
                          HasSubstr(c.where), HasSubstr("alice@example.com")));
        std::vector<MailClientStore::Creation> batch{{kNew, "<p>again</p>"}};
        // Several signatures can be created in one call, with one result for each. This way has to
        // find the lock just as the single call does.
        auto results = store.createSignatures(batch);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0]) << "the batch path too";
        EXPECT_EQ(prefsJs(), applied);

        // No identity has this signature as its default, so the lock does not concern it and
        // creating it goes on.
        expectOk(store.createSignature("Alice Sales", "<p>sales</p>"));
        EXPECT_TRUE(store.signatureDigests()) << "reading what is stored goes on";
    }
}

// The signature is HTML, and an identity that composes in plain text cannot show it as made. Such
// an identity gets a warning while the change itself succeeds; with two of them for one address
// there are two warnings.
TEST_F(ThunderbirdStoreTest, APlainTextIdentityIsWarnedAboutOncePerAddress) {
    writeFile(profile / "prefs.js", kPrefsJs +
                                        "user_pref(\"mail.identity.id1.compose_html\", "
                                        "false);\n"
                                        "user_pref(\"mail.identity.id2.compose_html\", "
                                        "false);\n");
    expectOk(store.createSignature(kNew, "<p><b>agent</b></p>"));
    expectOk(store.applyDefaults("alice@example.com", kNew, std::nullopt));
    // Counts by the start of the text, so other warnings among the notes do not disturb the
    // result.
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [](const std::string& note) {
                                return note.starts_with(
                                    "Warning: Thunderbird composes in plain "
                                    "text for alice@example.com");
                            }),
              2)
        << "one for each identity";
    notes.clear();
    expectOk(store.applyDefaults("bob@example.com", kNew, std::nullopt));
    EXPECT_THAT(notes, IsEmpty()) << "bob composes in HTML";

    // An administrator's default for every identity counts where an identity has no choice.
    writeFile(dir / "defaults" / "pref" / "site.js",
              "pref(\"mail.identity.default.compose_html\", false);\n");
    // id3 has no compose_html of its own, so the administrator's default for identities decides
    // and bob is now warned about, naming the identity.
    expectOk(store.applyDefaults("bob@example.com", kNew, std::nullopt));
    EXPECT_THAT(notes, ElementsAre(StartsWith("Warning: Thunderbird composes in plain text for "
                                              "bob@example.com (identity id3)")));
    notes.clear();
    // The identity's own value is looked at before the default, which is still in place, so the
    // warning must disappear.
    writeFile(profile / "prefs.js",
              kPrefsJs + "user_pref(\"mail.identity.id3.compose_html\", true);\n");
    expectOk(store.applyDefaults("bob@example.com", kNew, std::nullopt));
    EXPECT_THAT(notes, IsEmpty()) << "his own choice of HTML";
}

// What a writer killed before its rename left in the signatures' folder goes at the next change.
TEST_F(ThunderbirdStoreTest, AKilledWritersTemporaryFilesGoAtTheNextChange) {
    // The first call creates the folder and a finished file, beside which the leftover of a killed
    // writer is then laid.
    expectOk(store.createSignature("sig0001", "<p>a</p>"));
    const auto folder = store.agentFolder() / "Signatures";
    writeFile(folder / "sig0001.html~Ab3xYz", "<p>half</p>");
    // Has a "~" in its name as well but does not follow the pattern of a signature file, "~" and
    // six characters, so it must not be taken for a leftover.
    writeFile(folder / "notes~keep.txt", "someone's own");
    // The change is for another signature than the leftover, so the clean-up has to look through
    // the folder and not only beside the file being written.
    expectOk(store.createSignature("sig0002", "<p>b</p>"));
    EXPECT_FALSE(std::filesystem::exists(folder / "sig0001.html~Ab3xYz"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes~keep.txt"));
}

// The mode bits of `path` itself.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// With a umask of 0 a new folder gets exactly the mode that was asked for. A store that relied on
// the umask to keep others out would show here with wider bits.
TEST_F(ThunderbirdStoreTest, TheAgentsFoldersArePrivateWhateverTheUmask) {
    // The umask belongs to the whole process, so it is put back before the checks. The calls in
    // between use only expectations that do not return early.
    const mode_t previous = ::umask(0);
    expectOk(store.createSignature(kNew, "<p>mine</p>"));
    expectOk(store.createSignature(kReply, "<p>mine</p>"));
    // Needed for the third folder: Backups comes into being only when an identity is taken over.
    expectOk(store.applyDefaults("alice@example.com", kNew, kReply));
    ::umask(previous);
    for (const auto& folder :
         {store.agentFolder(), store.agentFolder() / "Signatures", store.agentFolder() / "Backups"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
}

// Whether a link in place of a signature file is followed depends on who can write to the folder
// around it. The test plants the same link twice, first with the folder open to others and then
// with it private.
TEST_F(ThunderbirdStoreTest, ALinkPlantedInAFolderOthersCanWriteIsReplaced) {
    std::vector<std::string> warnings;
    // These warnings come from the file layer and do not pass through the store's own reporter, so
    // they are collected separately from `notes`.
    platform::setFileWarningSink([&](const std::string& w) { warnings.push_back(w); });
    // The folder an earlier agent made under umask 000, and another user's link in it.
    const auto signatures = store.agentFolder() / "Signatures";
    // create_directories is subject to the umask, so the mode is set by a separate chmod. The
    // folder must exist before the store is used, as the store would make it private.
    std::filesystem::create_directories(signatures);
    ::chmod(signatures.c_str(), 0777);
    writeFile(dir / "important.txt", "keep me");
    const std::filesystem::path planted = signatureFile(kNew);
    std::filesystem::create_symlink(dir / "important.txt", planted);
    // Writing through the link would let another user choose which of the user's files is
    // overwritten. The link is replaced by a regular file, its target keeps its content, and one
    // warning says so.
    expectOk(store.createSignature(kNew, "<p>mine</p>"));
    EXPECT_EQ(readFile(dir / "important.txt"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(planted));
    EXPECT_EQ(readFile(planted), "<p>mine</p>");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], AllOf(StartsWith("Warning: " + planted.string()),
                                   HasSubstr("other users can write")));

    // In the user's own folder a link is the user's choice, and is written through.
    ::chmod(signatures.c_str(), 0700);
    // The path is now a regular file from the first half and has to go before a link can be made
    // there.
    std::filesystem::remove(planted);
    std::filesystem::create_symlink(dir / "important.txt", planted);
    expectOk(store.createSignature(kNew, "<p>through</p>"));
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    EXPECT_EQ(readFile(dir / "important.txt"), "<p>through</p>");
    // Still the one warning from before: following a link in a private folder is ordinary and is
    // not reported.
    EXPECT_EQ(warnings.size(), 1u);
    // The sink holds a reference to the local `warnings`, so it is taken out while the vector
    // still exists.
    platform::setFileWarningSink({});
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
