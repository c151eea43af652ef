// The Evolution store on the files a registry reads at its start: a session without a bus, as a
// headless agent has. GSettings keeps its keys in a key file under this binary's own HOME.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "mailclient/SignatureDigest.h"
#include "mailclient/common/IniFile.h"
#include "mailclient/evolution/AgentRecord.h"
#include "mailclient/evolution/EvolutionSettings.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "mailclient/evolution/PreviewStore.h"
#include "tests/mailclient/evolution/NoBusSession.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::evolution {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::readFile;
using testing::writeFile;

// Both names go to the store as signature names and as arguments of applyDefaults. Their files are
// found through signatureUid, so the text here fixes the identifiers of those files for the whole
// run.
constexpr std::string_view kNew = "Default New Email Signature";
constexpr std::string_view kReply = "Default Reply Forward Email Signature";
// The same string is the stem of a source file, the name of a content file under signatures, and
// the SignatureUid of id2 and id3. After the store lets go, id2 has to hold this value again.
const std::string kOwnSignature = "0f1e2d3c4b5a";  // the user's own, made in Evolution

// The initializer of this namespace-scope constant runs before main, so the environment is
// registered before any test starts. GoogleTest takes ownership of the pointer and deletes it, so
// nothing here may.
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new testing::NoBusSession);

// Writes to GSettings are asynchronous, so g_settings_sync waits until the key is written before
// the object is released; without it the store's next read could still see the old account. An
// empty uid stands for no default account.
void setDefaultAccount(const char* uid) {
    GSettings* settings = g_settings_new("org.gnome.Evolution.DefaultSources");
    g_settings_set_string(settings, "default-mail-account", uid);
    g_settings_sync();
    g_object_unref(settings);
}

// Reads the setting afresh at each call, so a test sees what the store has just changed. True
// means that replies and forwards get no signature; false means they get the identity's one.
bool replySwitch() {
    return EvolutionSettings::flag(EvolutionSettings::kMailSchema,
                                   EvolutionSettings::kSignatureInNewOnly)
        .value();
}

// Root reads any file: without these capabilities it is refused one it may not read, as a user is.
class UnprivilegedReads {
  public:
    // Drops the effective capabilities of the calling thread but leaves the permitted ones, which
    // is what lets the destructor raise them again. The destructor also runs when a failed
    // assertion ends the test early, so the fixture's folder is removed with the capabilities
    // back.
    UnprivilegedReads() { set(false); }
    ~UnprivilegedReads() { set(true); }
    // A copy's destructor would raise the capabilities while the first object still relies on
    // their being dropped.
    UnprivilegedReads(const UnprivilegedReads&) = delete;
    UnprivilegedReads& operator=(const UnprivilegedReads&) = delete;

  private:
    // The work sits in a void function because ASSERT_EQ returns from its caller on failure, which
    // a constructor or destructor does not allow.
    static void set(bool on) {
        // Version 3 of the interface splits the capability sets over two 32-bit structures, hence
        // the array of two. The pid of 0 means the calling thread, so other threads keep their
        // capabilities.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            // The index picks the 32-bit word and the remainder the bit in it: CAP_DAC_OVERRIDE is
            // 1 and CAP_DAC_READ_SEARCH is 2, so both are in data[0], as the values 2 and 4.
            const auto bit = 1u << (cap % 32);
            auto& caps = data[cap / 32];
            // Raising takes the bit from the permitted set: capset refuses an effective capability
            // that is not permitted. For an ordinary user, who has neither, both directions change
            // nothing and the call still succeeds.
            caps.effective = on ? caps.effective | (caps.permitted & bit) : caps.effective & ~bit;
        }
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    }
};

// GoogleTest builds a new fixture for each test, so folder, files, notes and store start afresh.
// The GSettings keys do not: they outlive a fixture, and a test that changes one affects the next
// unless it is set again.
class EvolutionStoreTest : public ::testing::Test {
  protected:
    EvolutionStoreTest() {
        // Two accounts, the user's address on the second; a third identity with the user's own
        // signature, which the agent must never touch.
        account("acc1", "id1", "alice@one.example", "none");
        account("acc2", "id2", "Alice@Two.Example", kOwnSignature);
        account("acc3", "id3", "bob@three.example", kOwnSignature);
        // The display name Mine is what a preview shows for id2 before a change, in place of the
        // bare identifier.
        writeFile(sources() / (kOwnSignature + ".source"),
                  "[Data Source]\nDisplayName=Mine\nEnabled=true\nParent=\n\n"
                  "[Mail Signature]\nMimeType=text/html\n");
        writeFile(config / "signatures" / kOwnSignature, "<i>my own</i>");
        // Sets the switch explicitly to false, which is not the same as leaving it unset: letting
        // go has to bring back a stored false here, and an unset key where it was unset.
        EXPECT_TRUE(EvolutionSettings::setFlag(EvolutionSettings::kMailSchema,
                                               EvolutionSettings::kSignatureInNewOnly, false));
    }

    // Writes the two sources of a mail account, which refer to each other: the account names the
    // identity in IdentityUid, and the identity names the account in Parent. The comment line at
    // the top of the identity's file shows whether a rewrite by the store keeps lines that are not
    // keys.
    void account(const std::string& uid, const std::string& identity, const std::string& address,
                 const std::string& signature) {
        writeFile(sources() / (uid + ".source"),
                  "[Data Source]\nDisplayName=" + uid +
                      "\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=none\nIdentityUid=" +
                      identity + "\n");
        writeFile(sources() / (identity + ".source"),
                  "# the user's note\n[Data Source]\nDisplayName=" + address +
                      "\nEnabled=true\nParent=" + uid + "\n\n[Mail Identity]\nAddress=" + address +
                      "\nName=Alice\nSignatureUid=" + signature + "\n");
    }

    std::filesystem::path sources() const { return config / "sources"; }
    // Loads the file from disk each time. A missing key gives "?" and a file that does not load
    // gives "unreadable", so a failed comparison tells the two apart from a wrong identifier.
    std::string signatureOf(const std::string& identity) const {
        auto keys = common::IniFile::load(sources() / (identity + ".source"),
                                          common::IniFile::Dialect::keyFile);
        return keys ? keys->value("Mail Identity", "SignatureUid").value_or("?") : "unreadable";
    }
    // A signature is two files under one identifier, the source with its display name and type and
    // the content beside it. Both paths are computed from the name, so a test can ask for a file
    // that does not exist yet or is gone.
    std::filesystem::path sourceOf(std::string_view name) const {
        return sources() / (EvolutionStore::signatureUid(name) + ".source");
    }
    std::filesystem::path contentOf(std::string_view name) const {
        return config / "signatures" / EvolutionStore::signatureUid(name);
    }
    // The assertion returns from this helper and not from the test: a failed step is reported with
    // its description, and the test goes on with the lines after the call.
    void ok(const platform::Result<void>& done) { ASSERT_TRUE(done) << done.error().describe(); }

    // The order of these members matters: config is built from folder, and the store's callback
    // appends to notes, so notes must be built before the store and destroyed after it. The store
    // is also built before the constructor's body writes the files, so it has to read them when it
    // is used.
    testing::TempDir folder;
    std::filesystem::path config = folder / "evolution";
    std::vector<std::string> notes;
    EvolutionStore store{config, [this](std::string_view line) { notes.emplace_back(line); }};
};

TEST_F(EvolutionStoreTest, SignaturesAreSourcesOfTheAgentWithIdentifiersFromTheirNames) {
    EXPECT_EQ(EvolutionStore::signatureUid(kNew), EvolutionStore::signatureUid(std::string(kNew)));
    EXPECT_NE(EvolutionStore::signatureUid(kNew), EvolutionStore::signatureUid(kReply));
    // A name is free text but its identifier becomes a file name, so "../x" must not bring a slash
    // into it, or the path would lead out of the folder.
    EXPECT_TRUE(EvolutionStore::signatureUid("../x").starts_with("corvane-quillary-"));
    EXPECT_EQ(EvolutionStore::signatureUid("../x").find('/'), std::string::npos);

    // The content has a line break, a three-byte UTF-8 character (the euro sign) and no newline at
    // its end, so the comparisons below show that it is kept byte for byte.
    ok(store.createSignature("Sales", "<b>Sales</b>\n\xE2\x82\xAC"));
    auto keys = common::IniFile::load(sourceOf("Sales"), common::IniFile::Dialect::keyFile);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->value("Data Source", "DisplayName"), "Sales");
    EXPECT_EQ(keys->value("Mail Signature", "MimeType"), "text/html");
    EXPECT_EQ(readFile(contentOf("Sales")), "<b>Sales</b>\n\xE2\x82\xAC");
    EXPECT_EQ(store.signature("Sales").value(), "<b>Sales</b>\n\xE2\x82\xAC");
    // A signature that is not the agent's is a successful answer without a value, not an error.
    EXPECT_EQ(store.signature("Mine").value(), std::nullopt) << "a user's name is not the agent's";

    // The same content again writes nothing; new content replaces it under the same source.
    const auto written = std::filesystem::last_write_time(contentOf("Sales"));
    // Without the pause, a second write could get the same time stamp on a file system with coarse
    // times, and the comparison would pass although the file was written again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok(store.createSignature("Sales", "<b>Sales</b>\n\xE2\x82\xAC"));
    EXPECT_EQ(std::filesystem::last_write_time(contentOf("Sales")), written);
    ok(store.createSignature("Sales", "<b>Sales 2</b>"));
    EXPECT_EQ(readFile(contentOf("Sales")), "<b>Sales 2</b>");
    // Counts directory entries and not just the expected files, so a temporary or backup file left
    // by the replacement would show as a third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config / "signatures"),
                            std::filesystem::directory_iterator()),
              2)
        << "the user's and the agent's one";

    ok(store.deleteSignature("Sales"));
    EXPECT_FALSE(std::filesystem::exists(sourceOf("Sales")));
    EXPECT_FALSE(std::filesystem::exists(contentOf("Sales")));
    ok(store.deleteSignature("Sales"));  // a missing one is no failure
    EXPECT_EQ(readFile(config / "signatures" / kOwnSignature), "<i>my own</i>");
}

TEST_F(EvolutionStoreTest, ApplyPointsTheIdentityOfTheAddressAndLettingGoRestoresIt) {
    // The whole text is kept, not just the signature, so that any rewrite of the third identity's
    // file shows, even one that leaves its keys alone.
    const std::string ownThird = readFile(sources() / "id3.source");
    ok(store.createSignature(kNew, "<b>New</b>"));
    ok(store.createSignature(kReply, "<b>Reply</b>"));
    // The data server's default account names the identity; without one, the first by name.
    setDefaultAccount("acc3");
    EXPECT_EQ(store.defaultAccount().value(), "bob@three.example");
    setDefaultAccount("");
    EXPECT_EQ(store.defaultAccount().value(), "Alice@Two.Example");

    // An identity holds a single SignatureUid, so the new-message signature wins and the reply one
    // is given up with a warning. The switch stays off, because replies were asked to have a
    // signature and the new one is nearer to that than none.
    ok(store.applyDefaults("alice@two.example", kNew, kReply));
    EXPECT_EQ(signatureOf("id2"), EvolutionStore::signatureUid(kNew));
    EXPECT_EQ(signatureOf("id1"), "none");
    EXPECT_EQ(readFile(sources() / "id3.source"), ownThird);
    EXPECT_THAT(readFile(sources() / "id2.source"), HasSubstr("# the user's note"));
    EXPECT_FALSE(replySwitch());
    // ElementsAre checks number and order too: exactly these two notes, the plain-text one first.
    EXPECT_THAT(notes, ElementsAre(HasSubstr("Evolution composes in plain text"),
                                   "Warning: Evolution has one signature per identity: replies "
                                   "and forwards from alice@two.example get Default New Email "
                                   "Signature instead of Default Reply Forward Email Signature"));

    // None for replies is Evolution's switch; the plain-text warning is given once.
    notes.clear();
    // The two kinds of "nothing" differ: std::nullopt leaves the new-message choice as it is,
    // while an empty string asks for no signature. Here id2 keeps the agent's signature and
    // replies get none, so the switch goes on.
    ok(store.applyDefaults("ALICE@TWO.EXAMPLE", std::nullopt, ""));
    EXPECT_TRUE(replySwitch());
    EXPECT_THAT(notes, IsEmpty());
    ok(store.applyDefaults("alice@two.example", std::nullopt, kNew));
    EXPECT_FALSE(replySwitch());
    EXPECT_THAT(notes, IsEmpty()) << "the same signature for replies needs no warning";
    // Turns the switch on once more, so that letting go has a changed value to give back; after
    // the call before, it was already at the user's false.
    ok(store.applyDefaults("alice@two.example", std::nullopt, ""));

    // Letting go gives the identity and the switch their own values back.
    ok(store.deleteSignatures());
    EXPECT_EQ(signatureOf("id2"), kOwnSignature);
    EXPECT_FALSE(replySwitch());
    EXPECT_FALSE(std::filesystem::exists(sourceOf(kNew)));
    EXPECT_FALSE(std::filesystem::exists(contentOf(kReply)));
    EXPECT_TRUE(std::filesystem::exists(sources() / (kOwnSignature + ".source")));
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder()))
        << "nothing of the agent's is left: its folder and lock go too";
    EXPECT_EQ(readFile(sources() / "id3.source"), ownThird);
}

TEST_F(EvolutionStoreTest, LettingGoLeavesTheReplySwitchUnsetWhereItWasUnset) {
    const auto schema = EvolutionSettings::kMailSchema;
    const auto key = EvolutionSettings::kSignatureInNewOnly;
    // The fixture has stored an explicit false, so the key is reset first to get a switch that is
    // really unset.
    ok(EvolutionSettings::reset(schema, key));
    ASSERT_FALSE(EvolutionSettings::isSet(schema, key));
    ok(store.createSignature(kNew, "<b>New</b>"));
    ok(store.applyDefaults("alice@two.example", kNew, ""));
    ASSERT_TRUE(replySwitch());
    ok(store.deleteSignatures());
    EXPECT_FALSE(EvolutionSettings::isSet(schema, key)) << "the default (an administrator's) "
                                                           "reaches the user again";
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder()));
}

TEST_F(EvolutionStoreTest, LetsGoOfIdentitiesThatAreGone) {
    ok(store.createSignature(kNew, "<b>New</b>"));
    ok(store.applyDefaults("alice@two.example", kNew, ""));
    ASSERT_TRUE(replySwitch());
    // The account is removed in Evolution and added again: a new identity of the same address.
    std::filesystem::remove(sources() / "id2.source");
    // acc2 now names id2-again, which has the user's own signature, while what the agent noted for
    // id2 refers to a file that no longer exists.
    account("acc2", "id2-again", "alice@two.example", kOwnSignature);
    // Although no signature is asked for replies, the switch must end off: once the agent holds no
    // identity, the user's own value counts. The record goes with it, even though the signature
    // itself still exists.
    ok(store.applyDefaults("alice@two.example", "", ""));
    EXPECT_FALSE(replySwitch()) << "no identity is the agent's any more: the switch is given back";
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Identities.ini"));
    EXPECT_EQ(signatureOf("id2-again"), kOwnSignature);
}

TEST_F(EvolutionStoreTest, SkipsSourceFilesItCannotTakeAndNamesThem) {
    // Beside the identity, files the data server leaves out; none may stop the store, and the
    // linked one, an identity of the same address elsewhere, must not be changed through it.
    const auto elsewhere = folder / "elsewhere.source";
    writeFile(elsewhere,
              "[Data Source]\nDisplayName=x\n\n[Mail Identity]\n"
              "Address=alice@two.example\nSignatureUid=theirs\n");
    // The length is given because the bytes contain NULs, at which a plain C string would end. The
    // literal is split after "\x7f" because a hex escape takes every hex digit that follows, and
    // the E of ELF is one.
    writeFile(sources() / "binary.source", std::string("\x7f"
                                                       "ELF\x02\x01\0\0\xff\xfe\n\x03",
                                                       12));
    // Opening a FIFO for reading normally blocks until a writer comes, so a store that opened it
    // like a file would hang here.
    ASSERT_EQ(::mkfifo((sources() / "fifo.source").c_str(), 0600), 0);
    std::filesystem::create_symlink(elsewhere, sources() / "linked.source");
    std::filesystem::create_directories(sources() / "folder.source");
    std::vector<std::string> bad = {"binary.source", "fifo.source", "linked.source",
                                    "folder.source"};
    // Must live until the end of the test: each later scan of the sources has to be refused the
    // unreadable file, which root could otherwise read.
    const UnprivilegedReads asAUser;
    writeFile(sources() / "unreadable.source", "[Mail Identity]\nAddress=a@b\n");
    // The permissions are taken away after the file is written, since from then on its owner may
    // no longer open it either.
    std::filesystem::permissions(sources() / "unreadable.source", std::filesystem::perms::none);
    bad.push_back("unreadable.source");
    // True if exactly one warning holds the full path of the file. The calls below look through
    // the sources several times, so both a missing and a repeated warning fail.
    const auto namedOnce = [&](const std::vector<std::string>& lines, const std::string& file) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                   return line.starts_with("Warning: ") &&
                          line.find((sources() / file).string()) != std::string::npos;
               }) == 1;
    };

    ok(store.createSignature(kNew, "<b>New</b>"));
    ok(store.applyDefaults("alice@two.example", kNew, std::nullopt));
    EXPECT_EQ(store.defaultAccount().value(), "Alice@Two.Example");
    EXPECT_EQ(signatureOf("id2"), EvolutionStore::signatureUid(kNew));
    EXPECT_THAT(readFile(elsewhere), HasSubstr("SignatureUid=theirs"));
    EXPECT_TRUE(std::filesystem::is_symlink(sources() / "linked.source"));
    for (const std::string& file : bad)
        EXPECT_TRUE(namedOnce(notes, file)) << file << " is named once, however often it looks";
    // The dry run's copy leaves out the same files and names them as they are in Evolution.
    testing::TempDir scratch;
    // The empty argument is the update step, left out here. The warnings are searched for paths
    // under the real sources folder, so a preview that named its copy in the scratch folder would
    // fail.
    const auto preview = previewEvolution(
        config, scratch.path(), "alice@two.example", {}, [](MailClientStore& copy) {
            auto done = copy.applyDefaults("alice@two.example", "", std::nullopt);
            return done ? std::string() : done.error().describe();
        });
    EXPECT_EQ(preview.problem, "");
    for (const std::string& file : bad)
        EXPECT_TRUE(namedOnce(preview.warnings, file)) << file << " in the dry run";
    ok(store.deleteSignatures());
    EXPECT_EQ(signatureOf("id2"), kOwnSignature);
}

TEST_F(EvolutionStoreTest, ReplacesALinkedContentFileInsteadOfWritingThroughIt) {
    ok(store.createSignature("Sales", "<b>Sales</b>"));
    const auto outside = folder / "important.txt";
    writeFile(outside, "the user's own file");
    std::filesystem::remove(contentOf("Sales"));
    // The link has the name the store writes to. Opening that path for writing would follow it and
    // overwrite the user's file, so the new content has to take the place of the link itself.
    std::filesystem::create_symlink(outside, contentOf("Sales"));
    ok(store.createSignature("Sales", "<b>Sales 2</b>"));
    EXPECT_EQ(readFile(outside), "the user's own file");
    EXPECT_FALSE(std::filesystem::is_symlink(contentOf("Sales")));
    EXPECT_EQ(readFile(contentOf("Sales")), "<b>Sales 2</b>");
}

// Each edit adds one key and is written once. If the store loaded the file, the editor then wrote
// it, and the store wrote back its older text, that key would be lost for good and the last loop
// would miss it.
TEST_F(EvolutionStoreTest, KeepsWhatAnotherProgramWritesToTheIdentityMeanwhile) {
    // Another program (an editor, a script) rewrites the identity's file again and again while
    // the store points it at a signature and back; each of its edits must survive.
    ok(store.createSignature(kNew, "<b>New</b>"));
    const auto file = sources() / "id2.source";
    std::atomic<bool> done = false;
    // A plain int is enough: the editor's thread alone changes it, and the test reads it after
    // join, which orders the two.
    int edits = 0;
    std::thread editor([&] {
        while (!done) {
            auto keys = common::IniFile::load(file, common::IniFile::Dialect::keyFile);
            if (!keys) continue;
            keys->set("Edits", "Edit" + std::to_string(edits), "kept");
            // The number goes up only after a successful write, so a failed attempt is repeated
            // with the same number and leaves no gap in the keys checked at the end.
            if (!keys->write(file)) continue;
            ++edits;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Two calls a round, one that points the identity at the signature and one that restores it,
    // so the store has 80 occasions to meet an edit.
    for (int round = 0; round < 40; ++round) {
        ok(store.applyDefaults("alice@two.example", kNew, std::nullopt));
        ok(store.applyDefaults("alice@two.example", "", std::nullopt));
    }
    done = true;
    editor.join();
    auto keys = common::IniFile::load(file, common::IniFile::Dialect::keyFile);
    ASSERT_TRUE(keys);
    // With no edits the loop below would check nothing and pass.
    ASSERT_GT(edits, 0);
    for (int edit = 0; edit < edits; ++edit)
        EXPECT_EQ(keys->value("Edits", "Edit" + std::to_string(edit)), "kept") << edit;
}

TEST_F(EvolutionStoreTest, ShowsALongNameShortenedAndKeepsItWhole) {
    std::string name;
    for (int i = 0; i < 1000; ++i) name += "N\xC3\xA4";  // 2000 characters, 3000 bytes
    const auto shownName = [&] {
        auto keys = common::IniFile::load(sourceOf(name), common::IniFile::Dialect::keyFile);
        return keys ? keys->value("Data Source", "DisplayName").value_or("") : "unreadable";
    };
    // Creates one signature through the batch call, which answers one result for each creation;
    // the size is checked before front is read.
    const auto batch = [&](std::string_view content) {
        const MailClientStore::Creation creation{name, content};
        auto results = store.createSignatures(std::span(&creation, 1));
        ASSERT_EQ(results.size(), 1u);
        ok(results.front());
    };
    // One at a time, in a batch as an update creates them, and unchanged in a batch where an
    // earlier version showed the whole name.
    for (const std::string way : {"one", "batch", "held"}) {
        SCOPED_TRACE(way);
        if (way == "one") ok(store.createSignature(name, "<p>long</p>"));
        if (way == "batch") batch("<p>long</p>");
        // Builds the files by hand with the whole name as DisplayName and with the very content
        // the batch then brings. A store that compared the content alone would find nothing to do
        // and leave the long name showing. The signature Other is there so that the agent's folder
        // exists.
        if (way == "held") {
            batch("<p>long</p>");
            ok(store.deleteSignatures());
            ok(store.createSignature("Other", "<p>keeps the folder</p>"));
            writeFile(contentOf(name), "<p>long</p>");
            writeFile(sourceOf(name), "[Data Source]\nDisplayName=" + name +
                                          "\nEnabled=true\nParent=\n\n[Mail Signature]\n"
                                          "MimeType=text/html\n");
            batch("<p>long</p>");
        }
        const std::string shown = shownName();
        // g_utf8_strlen counts characters and not bytes, which matters as every second character
        // of the name takes two bytes; -1 says that the text ends at its NUL.
        EXPECT_EQ(g_utf8_strlen(shown.c_str(), -1),
                  static_cast<glong>(EvolutionStore::kDisplayNameLength));
        EXPECT_TRUE(shown.ends_with("\u2026"));
        // The ellipsis is three bytes in UTF-8, so cutting three bytes off the end leaves the kept
        // part, which must be the beginning of the name.
        EXPECT_TRUE(name.starts_with(shown.substr(0, shown.size() - 3)));
        EXPECT_EQ(store.signature(name).value(), "<p>long</p>");
        // The source shows a shortened name, yet the digest must carry the full one exactly once:
        // the agent has to keep the whole name apart from the source.
        auto digests = store.signatureDigests();
        ASSERT_TRUE(digests);
        ASSERT_EQ(std::count_if(digests->begin(), digests->end(),
                                [&](const auto& digest) { return digest.name == name; }),
                  1);
        ok(store.deleteSignatures());
    }
    ok(store.createSignature(name, "<p>long</p>"));
    // A name of valid UTF-8 within the length is shown as it is; others made valid.
    EXPECT_EQ(EvolutionStore::displayName(kNew), kNew);
    // The byte FF does not occur in valid UTF-8; it becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(EvolutionStore::displayName("a\xFF"), "a\xEF\xBF\xBD");
    ok(store.deleteSignature(name));
    EXPECT_FALSE(std::filesystem::exists(sourceOf(name)));
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder())) << "the full name goes too";
}

TEST_F(EvolutionStoreTest, AnswersTheDigestsOfItsOwnSignaturesOnly) {
    ok(store.createSignature("Sales", "<b>Sales</b>"));
    // A signature with empty content is still a signature: its digest is expected below, that of
    // the empty string.
    ok(store.createSignature(kNew, ""));
    ok(store.createSignature("Renamed", "<i>r</i>"));
    auto keys = common::IniFile::load(sourceOf("Renamed"), common::IniFile::Dialect::keyFile);
    ASSERT_TRUE(keys);
    // Changes the shown name as a rename in Evolution would. The identifier still comes from the
    // old name, so the two no longer agree and the signature is left out of the digests.
    keys->set("Data Source", "DisplayName", "Renamed in Evolution");
    ok(keys->write(sourceOf("Renamed")));
    auto digests = store.signatureDigests();
    ASSERT_TRUE(digests);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& digest : *digests) got.emplace_back(digest.name, digest.digest);
    EXPECT_THAT(got,
                ::testing::UnorderedElementsAre(
                    std::pair(std::string(kNew), mailclient::signatureDigest("")),
                    std::pair(std::string("Sales"), mailclient::signatureDigest("<b>Sales</b>"))))
        << "not the user's own, nor one whose name the agent no longer knows";
}

TEST_F(EvolutionStoreTest, PreviewsAnUpdateOnACopyAndChangesNothing) {
    ok(store.createSignature(kNew, "<b>Old</b>"));
    // Joins the path of each entry with the content of each regular file, so an added, removed or
    // changed file makes the texts differ. Time stamps are not part of it.
    const auto listing = [&] {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(config))
            all += entry.path().string() + "\n" +
                   (entry.is_regular_file() ? readFile(entry.path()) : std::string()) + "\n";
        return all;
    };
    const std::string before = listing();
    const bool switchBefore = replySwitch();
    testing::TempDir scratch;
    // The first step creates signatures and the second applies the defaults; the preview reports
    // the identities changed by each apart. The same agent signature exists already with other
    // content, so the first step has a real change to make on the copy.
    const auto preview = previewEvolution(
        config, scratch.path(), "alice@two.example",
        [](MailClientStore& copy) {
            auto done = copy.createSignature(kNew, "<b>New</b>");
            return done ? std::string() : done.error().describe();
        },
        [](MailClientStore& copy) {
            auto done = copy.applyDefaults("alice@two.example", kNew, "");
            return done ? std::string() : done.error().describe();
        });
    EXPECT_EQ(preview.problem, "");
    ASSERT_EQ(preview.identities.size(), 1u);
    EXPECT_EQ(preview.identities[0].uid, "id2");
    // Before and after are names as a user sees them, not identifiers: Mine is the DisplayName of
    // the user's own signature.
    EXPECT_EQ(preview.identities[0].before, "Mine");
    EXPECT_TRUE(preview.update.empty()) << "writing signatures points no identity";
    ASSERT_EQ(preview.configure.size(), 1u);
    EXPECT_EQ(preview.configure[0].before, "Mine");
    EXPECT_EQ(preview.configure[0].after, kNew);
    // The copy has to carry the switch as well. Its value goes from false to true in the preview
    // while the real setting, read again below, stays as it was.
    EXPECT_EQ(preview.replySwitchBefore, false);
    EXPECT_EQ(preview.replySwitchAfter, true) << "none for replies";
    EXPECT_THAT(preview.warnings, ElementsAre(HasSubstr("composes in plain text")));
    EXPECT_EQ(listing(), before) << "the real files stay as they were";
    EXPECT_EQ(replySwitch(), switchBefore) << "and Evolution's settings";
}

TEST_F(EvolutionStoreTest, AsksEvolutionItsVersionOncePerProgram) {
    // A stand-in `evolution` that counts how often it is asked.
    const auto bin = folder / "bin";
    const auto asked = folder / "asked";
    // Each run appends one line to the file that times counts. The answer ends with a space, which
    // the store has to strip to give 9.8.7-test.
    writeFile(bin / "evolution",
              "#!/bin/sh\necho >> '" + asked.string() + "'\necho 'evolution 9.8.7-test '\n");
    std::filesystem::permissions(bin / "evolution", std::filesystem::perms::owner_all);
    // The script's folder comes first, so it is found before an installed Evolution; the old PATH
    // comes back when the test ends.
    testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const auto times = [&] {
        const std::string lines = readFile(asked);
        return std::count(lines.begin(), lines.end(), '\n');
    };
    // Uses a new store each time, so nothing is remembered from an earlier one, and asks it twice,
    // so the second answer must come from the store's own memory.
    const auto versionOfANewStore = [&] {
        EvolutionStore fresh(config, [](std::string_view) {});
        auto version = fresh.version();
        EXPECT_EQ(version.value_or(""), "9.8.7-test");
        EXPECT_EQ(fresh.version().value_or(""), "9.8.7-test");
        return version;
    };
    versionOfANewStore();
    EXPECT_EQ(times(), 1);
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder())) << "a reading selector makes none";
    // The first change makes the folder: what the store asked before is kept there.
    ASSERT_EQ(store.version().value_or(""), "9.8.7-test");
    EXPECT_EQ(times(), 2);
    ok(store.createSignature("Sales", "<b>Sales</b>"));
    versionOfANewStore();
    versionOfANewStore();
    EXPECT_EQ(times(), 2) << "kept in the agent's folder once it exists";
    // Another installation of the program (another size or time) is asked again.
    writeFile(bin / "evolution", readFile(bin / "evolution") + "# upgraded\n");
    versionOfANewStore();
    EXPECT_EQ(times(), 3);
}

TEST_F(EvolutionStoreTest, EachWayOfLettingGoRestoresTheIdentity) {
    // A way of giving up the agent's signature, with the text that names it when its round fails.
    // Only applyDefaults, deleteSignature and deleteSignatures are used, each of which has to end
    // in the same state.
    struct Case {
        const char* what;
        std::function<platform::Result<void>(EvolutionStore&)> letGo;
    };
    const Case cases[] = {
        {"none for new messages",
         [](EvolutionStore& s) { return s.applyDefaults("alice@two.example", "", std::nullopt); }},
        {"none for both",
         [](EvolutionStore& s) { return s.applyDefaults("alice@two.example", "", ""); }},
        {"deleting the signature it uses",
         [](EvolutionStore& s) { return s.deleteSignature(kNew); }},
        {"deleting every signature", [](EvolutionStore& s) { return s.deleteSignatures(); }},
    };
    // All rounds share one fixture, so a round also relies on the one before having restored the
    // identity and the switch. The first two leave the signature in place, and creating it again
    // there changes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ok(store.createSignature(kNew, "<b>New</b>"));
        ok(store.applyDefaults("alice@two.example", kNew, ""));
        // At this second call id2 already holds the agent's signature. Noting that as the user's
        // own would make the restore point back at the agent's, so the value noted first has to
        // stay.
        ok(store.applyDefaults("alice@two.example", kNew, ""));  // a second take keeps the own one
        ASSERT_EQ(signatureOf("id2"), EvolutionStore::signatureUid(kNew));
        ASSERT_TRUE(replySwitch());
        // The first case says nothing about replies, yet the switch must return to false too: it
        // is given back as soon as the agent holds no identity.
        ok(c.letGo(store));
        EXPECT_EQ(signatureOf("id2"), kOwnSignature);
        EXPECT_FALSE(replySwitch());
    }
}

TEST_F(EvolutionStoreTest, LettingGoKeepsWhatTheUserChoseSince) {
    ok(store.createSignature(kNew, "<b>New</b>"));
    ok(store.applyDefaults("alice@two.example", kNew, std::nullopt));
    // The user picks another signature of their own in Evolution.
    auto keys = common::IniFile::load(sources() / "id2.source", common::IniFile::Dialect::keyFile);
    ASSERT_TRUE(keys);
    // The identity no longer holds the agent's signature, so the noted value is out of date.
    // Letting go may restore it only where the agent's own identifier is still in place, but drops
    // its record either way.
    keys->set("Mail Identity", "SignatureUid", "chosen-later");
    ok(keys->write(sources() / "id2.source"));
    ok(store.deleteSignatures());
    EXPECT_EQ(signatureOf("id2"), "chosen-later");
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Identities.ini"));
}

TEST_F(EvolutionStoreTest, RefusesWhatItCannotDo) {
    // No identity of the address: no other identity gets its signature.
    ok(store.createSignature(kNew, "<b>New</b>"));
    const std::string second = readFile(sources() / "id2.source");
    ok(store.applyDefaults("nobody@example.com", kNew, kReply));
    EXPECT_THAT(notes, ElementsAre("Warning: no Evolution mail identity has the address "
                                   "nobody@example.com: no identity's signature is changed"));
    EXPECT_EQ(readFile(sources() / "id2.source"), second);
    // With nothing taken over there is nothing to restore, so no record may be written.
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Identities.ini"));
    notes.clear();

    // Replies alone, without a signature for new messages from the agent, cannot have one.
    ok(store.applyDefaults("alice@one.example", std::nullopt, kReply));
    EXPECT_EQ(signatureOf("id1"), "none");
    EXPECT_THAT(notes, ElementsAre(HasSubstr("alice@one.example has no signature for new "
                                             "messages from the agent")));

    // A record the agent cannot read stops every change and stays as it is.
    writeFile(store.agentFolder() / "Identities.ini", "[Identity id2]\nNewMessage=\n");
    auto damaged = store.createSignature(kNew, "<b>Newer</b>");
    ASSERT_FALSE(damaged);
    EXPECT_THAT(damaged.error().describe(), HasSubstr("Identities.ini"));
    EXPECT_EQ(readFile(contentOf(kNew)), "<b>New</b>");
}

TEST_F(EvolutionStoreTest, NeverWritesTheFilesWhileARegistryRunsForThem) {
    // A process that looks like the user's registry, started for this configuration folder.
    const auto fake = folder / "evolution-source-registry";
    std::filesystem::copy_file("/bin/sleep", fake);
    const std::string home = (folder / "registry-home").string();
    std::filesystem::create_directories(home);
    // The parent of config, so that the evolution folder under the child's XDG_CONFIG_HOME is the
    // one the store works on.
    const std::string xdg = folder.path().string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        ::execl(fake.c_str(), "evolution-source-registry", "30", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Gives the child time to reach execl; before that it is still a copy of the test program and
    // does not look like a registry.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The result is kept and checked after the child is killed and reaped: an assertion that
    // failed earlier would return and leave the process running.
    auto refused = store.createSignature(kNew, "<b>New</b>");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().describe(), HasSubstr("no bus to reach it"));
    EXPECT_FALSE(std::filesystem::exists(sourceOf(kNew)));
    // Gone: the next session (the next update's store) finds the files free again.
    EvolutionStore next(config, [](std::string_view) {});
    ok(next.createSignature(kNew, "<b>New</b>"));
}

TEST(AgentRecord, ReadsBackWhatItWritesAndRefusesADamagedOne) {
    // The user's switch has three states, on, off and unset, and each has to come back as itself:
    // unset read back as false would store a value where there was none.
    for (const auto own :
         {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        AgentRecord record;
        record.ownSignatureInNewOnly = AgentRecord::OwnSwitch{own};
        record.identities.emplace("id 2",
                                  AgentRecord::Identity{"none", "Default New Email Signature"});
        // The name holds a line break, an equals sign and brackets, all of which mean something in
        // a key file, and is longer than 300 bytes, so it has to be encoded to come back whole.
        record.names.emplace("corvane-quillary-ab", std::string(300, 'n') + "\n=[x]");
        auto back = AgentRecord::parse(record.text());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ownSignatureInNewOnly, AgentRecord::OwnSwitch{own});
        ASSERT_EQ(back->identities.size(), 1u);
        EXPECT_EQ(back->identities.at("id 2").ownSignatureUid, "none");
        EXPECT_EQ(back->identities.at("id 2").newMessage, "Default New Email Signature");
        EXPECT_EQ(back->names, record.names);
    }
    // In turn: a switch that is neither true nor false, an identity without NewMessage, text
    // without any group, and an identifier that ends in a percent escape cut off after one digit,
    // although both its keys are there.
    for (const char* damaged :
         {"[Replies]\nOwnSignatureInNewOnly=maybe\n", "[Identity x]\nOwnSignatureUid=none\n",
          "not a key file", "[Identity% x%4]\nOwnSignatureUid=none\nNewMessage=S\n"})
        EXPECT_FALSE(AgentRecord::parse(damaged)) << damaged;
}

// An identity's identifier is a file's name in file mode: anything but "/" and NUL.
TEST(AgentRecord, EveryIdentifierAndOwnSignatureReadsBack) {
    // Each entry breaks a plain way of writing: a bracket or line break ends a group header,
    // padding is trimmed, "#" starts a comment, "=" splits a key, FF FE is not UTF-8. The percent
    // sign must itself be encoded, or "%41" would come back as "A".
    const std::string kinds[] = {
        "work]", "[x]", "a\nb",         "tab\there",           "\x01\x7f",
        "50%",   "%41", "\xff\xfe",     "\xC3\xA9l\xC3\xA8ve", " padded ",
        "#hash", "=eq", "plain.source",
    };
    AgentRecord record;
    for (const auto& uid : kinds) {
        // The identifier is used as the value of the own signature too, so both the group's name
        // and the value have to survive each of these strings.
        record.identities.emplace(uid, AgentRecord::Identity{uid, "S"});
        record.names.emplace(uid, "name of " + uid);
    }
    // An earlier agent's record, written before identifiers were encoded, still reads.
    const std::string text = record.text() + "[Identity old]\nOwnSignatureUid=none\nNewMessage=S\n";
    auto back = AgentRecord::parse(text);
    ASSERT_TRUE(back) << back.error().message;
    // The 13 identifiers above and the one called old make 14; two that were encoded alike would
    // make the number smaller.
    EXPECT_EQ(back->identities.size(), std::size(kinds) + 1);
    for (const auto& uid : kinds) {
        // Asserted before at is called, which would throw on a missing key and end the test
        // without naming the identifier.
        ASSERT_TRUE(back->identities.contains(uid)) << uid;
        EXPECT_EQ(back->identities.at(uid).ownSignatureUid, uid);
    }
    EXPECT_EQ(back->identities.at("old").ownSignatureUid, "none");
    EXPECT_EQ(back->names, record.names);
}

}  // namespace
}  // namespace quillary::mailclient::evolution
