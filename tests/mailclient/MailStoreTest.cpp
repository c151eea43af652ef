// The sandbox mail store against real database files, in process and through the built program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>
#include <thread>

#include "mailclient/BridgeContract.h"
#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/ScriptObjectCommands.h"
#include "mailclient/ScriptObjectWire.h"
#include "mailclient/SignatureDigest.h"
#include "mailclient/sandbox/SandboxMailStore.h"
#include "mailclient/sandbox/SqliteDatabase.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "tests/mailclient/StoreDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::sandbox {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::HasSubstr;
using testing::storeBytes;
using testing::StoreDatabase;
using Texts = std::map<std::string, std::string>;

// Owned strings, so that the names can go straight into the maps the databases are compared with.
const std::string kNew(mailclient::kNewEmailSignatureName);
const std::string kReply(mailclient::kReplyEmailSignatureName);

// One selector on `store`.
platform::Result<std::string> select(MailClientStore& store, std::string_view selector,
                                     std::vector<std::string_view> arguments = {}) {
    // Goes through the dispatcher by name, so unknown selectors and wrong argument counts are met
    // here as they would be in the program.
    return runSelector(store, selector, arguments);
}

// The arguments framed as one call reads them.
std::string framed(std::vector<std::string_view> arguments) {
    return scriptwire::encodeArguments(arguments);
}

// Whether no child of this process is left, ended or running (none is reaped by asking).
bool noChildLeft() {
    // WNOWAIT leaves an ended child to be collected by whoever started it, and WNOHANG keeps the
    // call from blocking. As long as some child is left the call returns 0; the error ECHILD is
    // the answer that there is none.
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Arguments that fit every selector's arity.
std::vector<std::string_view> argumentsFor(const scriptwire::Selector& selector) {
    // Static, because the returned views point into it. It holds two names, so a selector that
    // takes more arguments needs more of them here, or the range would run past the end.
    static const std::string_view names[] = {"arg0", "arg1"};
    return {names, names + selector.arity};
}

// Holds two ways to the same file: `mail` is the store under test, and `database` looks at the
// file from outside as another program would. Checks made through `database` therefore do not
// depend on the code they check.
class MailStoreTest : public ::testing::Test {
  protected:
    platform::Result<std::string> run(std::string_view selector,
                                      std::vector<std::string_view> arguments = {}) {
        return select(mail, selector, std::move(arguments));
    }
    // Runs every selector, each on a store opened afresh, and expects each to fail; their texts.
    std::vector<std::string> everySelectorFails() {
        // A fresh store per selector keeps one failure from colouring the next, and shows that
        // each selector notices the trouble by itself, not just the first one to open the file.
        std::vector<std::string> texts;
        for (const scriptwire::Selector& selector : scriptwire::kSelectors) {
            SandboxMailStore fresh(store);
            auto result = runSelector(fresh, selector.name, argumentsFor(selector));
            // Needed beside the callers' checks: a selector that succeeds adds no text, and a
            // matcher over the texts alone would not miss it.
            EXPECT_FALSE(result.has_value()) << selector.name;
            if (!result) texts.push_back(result.error().describe());
        }
        return texts;
    }

    // The order of these members matters. Each one below uses those above it, and they are
    // destroyed in reverse, so the store is closed before its folder goes.
    testing::TempDir dir;
    // None of these folders exist at the start, so tests can tell from the parent folder whether
    // anything was created. The space in the path is part of what is tried.
    std::filesystem::path store = dir / "Corvane" / "Quillary Agent" / "MailStore.sqlite";
    StoreDatabase database{store};
    SandboxMailStore mail{store};
};

// Covers the life of a store from nothing: reads and deletions answer without leaving a trace, and
// the first real change creates everything.
TEST_F(MailStoreTest, AMissingStoreIsAnEmptyLibraryAndReadsCreateNothing) {
    // With no store to ask, the default account comes from this variable, and the first change is
    // expected to write it into the new database.
    testing::ScopedEnv account{"QUILLARY_SANDBOX_ACCOUNT", "alice@example.com"};
    // Deletions are in the list too: removing something from a store that is not there succeeds,
    // and creates no file just to delete from it.
    for (const auto& selector :
         {scriptwire::kGetVersion, scriptwire::kGetDefaultAccount, scriptwire::kGetSignature,
          scriptwire::kDeleteSignature, scriptwire::kDeleteSignatures}) {
        SCOPED_TRACE(selector);
        auto result = run(selector, argumentsFor(*scriptwire::findSelector(selector)));
        ASSERT_TRUE(result.has_value()) << result.error().describe();
        // The store it would create answers for itself: the agent's version and address.
        const std::string expected =
            selector == scriptwire::kGetVersion          ? SandboxMailStore::ownVersion()
            : selector == scriptwire::kGetDefaultAccount ? "alice@example.com"
                                                         : "";
        EXPECT_EQ(*result, expected);
        // Checks the folder and not just the file, as a read that made the folder alone would
        // already have left something behind.
        EXPECT_FALSE(std::filesystem::exists(store.parent_path()));
    }
    // The first change creates the folders and the database, in the published schema, with
    // the answers it gave.
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"Team", "<p>t</p>"}));
    EXPECT_EQ(database.signatures(), (Texts{{"Team", "<p>t</p>"}}));
    EXPECT_EQ(database.client("version"), SandboxMailStore::ownVersion());
    EXPECT_EQ(database.client("default_account"), "alice@example.com");
    // A second database, made by the test helper, gives the schema that other programs write. It
    // is compared with the product's schema and with the literal text below, so a schema change
    // has to be made in all three places.
    StoreDatabase published(dir / "published.sqlite");
    published.create();
    const std::string kSchema = published.schema();
    EXPECT_EQ(database.schema(), kSchema);
    EXPECT_EQ(kSchema,
              "CREATE TABLE client (key TEXT PRIMARY KEY, value TEXT NOT NULL)\n"
              "CREATE TABLE signatures (name TEXT PRIMARY KEY, content TEXT NOT NULL)\n"
              "CREATE TABLE defaults (account TEXT NOT NULL, kind TEXT NOT NULL CHECK (kind IN "
              "('new', 'reply')), signature TEXT NOT NULL, PRIMARY KEY (account, kind))\n"
              "PRAGMA user_version = 1;\n");
    EXPECT_EQ(database.journalMode(), "wal");

    // A file another program left empty gets the tables too.
    testing::writeFile(dir / "empty.sqlite", "");
    // Unlike a missing file, an existing empty one is given its tables by a mere read, here a
    // question for the version.
    SandboxMailStore empty(dir / "empty.sqlite");
    ASSERT_TRUE(select(empty, scriptwire::kGetVersion).has_value());
    EXPECT_EQ(StoreDatabase(dir / "empty.sqlite").schema(), kSchema);
}

// Starts from a database the store did not create, so its version, account and extra row have to
// be respected and kept through every change made here.
TEST_F(MailStoreTest, SelectorsReadAndChangeWhatAnotherProgramSeeded) {
    database.create("16.78", "anna@example.com");
    // A row the store knows nothing about. It is looked for again at the end, after all signatures
    // have been deleted.
    database.execute("INSERT INTO client VALUES ('kept', 'as it is')");
    const std::string seeded = storeBytes(store);
    EXPECT_EQ(run(scriptwire::kGetVersion), "16.78");
    EXPECT_EQ(run(scriptwire::kGetDefaultAccount), "anna@example.com");
    // Questions leave even the journal's mode alone; the first change switches it to WAL.
    EXPECT_TRUE(storeBytes(store) == seeded) << "a question wrote to the store";
    // "delete" is SQLite's usual journal mode and so what the seeding left. Switching modes writes
    // to the file, which a question must not do.
    EXPECT_EQ(database.journalMode(), "delete");

    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", "<p>a</p>"}));
    EXPECT_EQ(database.journalMode(), "wal");
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"B", "<p>b</p>"}));
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", "<p>a2</p>"}));
    // Creating "A" a second time replaced its content, so three calls leave two rows.
    EXPECT_EQ(database.signatures(), (Texts{{"A", "<p>a2</p>"}, {"B", "<p>b</p>"}}));
    EXPECT_EQ(run(scriptwire::kGetSignature, {"A"}), "<p>a2</p>");
    EXPECT_EQ(run(scriptwire::kGetSignature, {"a"}), "") << "names compare byte for byte";
    // Another program's change shows at once, also to a store that stays open.
    database.setSignature("B", "<p>changed outside</p>");
    EXPECT_EQ(run(scriptwire::kGetSignature, {"B"}), "<p>changed outside</p>");

    // Each apply selector from the same starting point.
    const std::vector<std::pair<std::string_view, Texts>> applies{
        {scriptwire::kApplySignaturesFor, {{"new", kNew}, {"reply", kReply}}},
        {scriptwire::kApplyNoneSignaturesFor, {{"new", ""}, {"reply", ""}}},
        {scriptwire::kApplyDefaultNewSignatureFor, {{"new", kNew}, {"reply", "R"}}},
        {scriptwire::kApplyNoneDefaultNewSignatureFor, {{"new", ""}, {"reply", "R"}}},
        {scriptwire::kApplyDefaultReplySignatureFor, {{"new", "N"}, {"reply", kReply}}},
        {scriptwire::kApplyNoneDefaultReplySignatureFor, {{"new", "N"}, {"reply", ""}}},
    };
    // Before each selector both defaults are put back to N and R, values no selector writes. What
    // a selector leaves alone can then be told from what it sets: the one for new mail turns N
    // into its own name and must leave R.
    for (const auto& [selector, expected] : applies) {
        SCOPED_TRACE(selector);
        database.execute(
            "DELETE FROM defaults; INSERT INTO defaults VALUES ('anna@example.com', 'new', 'N'),"
            " ('anna@example.com', 'reply', 'R')");
        ASSERT_TRUE(run(selector, {"anna@example.com"}));
        EXPECT_EQ(database.defaults("anna@example.com"), expected);
    }
    // An account's first default gives it both rows, the other one as none.
    ASSERT_TRUE(run(scriptwire::kApplyDefaultNewSignatureFor, {"new@example.com"}));
    // The account had no rows before. Setting its default for new mail also writes an empty reply
    // default, so a reader finds both kinds and need not handle half an entry.
    EXPECT_EQ(database.defaults("new@example.com"), (Texts{{"new", kNew}, {"reply", ""}}));

    ASSERT_TRUE(run(scriptwire::kDeleteSignature, {"A"}));
    EXPECT_FALSE(database.signature("A"));
    ASSERT_TRUE(run(scriptwire::kDeleteSignatures));
    EXPECT_TRUE(database.signatures().empty());
    // Deleting all signatures must not reach into the client table.
    EXPECT_EQ(database.client("kept"), "as it is");
    EXPECT_EQ(database.client("version"), "16.78");
}

// A change that would leave the content as it is has to be noticed before anything is written.
// Comparing the bytes shows this, where reading the signatures back would look the same either
// way.
TEST_F(MailStoreTest, ASelectorThatChangesNothingWritesNothing) {
    database.create("16.78", "anna@example.com");
    // Larger than any SQLite page, so the content spreads over several pages and comparing it
    // takes more than a look at the row's own page.
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", std::string(300'000, 'a')}));
    ASSERT_TRUE(run(scriptwire::kApplySignaturesFor, {"anna@example.com"}));
    // Taken after two changes, so the store is already in WAL mode and that switch cannot be
    // mistaken for a write below.
    const std::string before = storeBytes(store);
    // A second string with equal content; the table below holds views into it, so it has to live
    // as long as the table.
    const std::string same(300'000, 'a');
    // Three of these are requests to write that match what is stored, one deletes a name that is
    // not there, and two are questions.
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> unchanged{
        {scriptwire::kCreateSignature, {"A", same}},
        {scriptwire::kApplySignaturesFor, {"anna@example.com"}},
        {scriptwire::kApplyDefaultNewSignatureFor, {"anna@example.com"}},
        {scriptwire::kDeleteSignature, {"missing"}},
        {scriptwire::kGetSignature, {"A"}},
        {scriptwire::kSignatureDigests, {}},
    };
    for (const auto& [selector, arguments] : unchanged) {
        SCOPED_TRACE(selector);
        ASSERT_TRUE(run(selector, arguments));
        EXPECT_TRUE(storeBytes(store) == before) << "the store's files changed";
    }
    // Same name and same length with other bytes, so a comparison of lengths alone would wrongly
    // skip this write.
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", std::string(300'000, 'b')}));
    EXPECT_FALSE(storeBytes(store) == before) << "a real change is written";

    ASSERT_TRUE(run(scriptwire::kDeleteSignatures));
    const std::string empty = storeBytes(store);
    // The first call above had a signature to remove; this one has none and must leave the files
    // as they are.
    ASSERT_TRUE(run(scriptwire::kDeleteSignatures));
    EXPECT_TRUE(storeBytes(store) == empty) << "clearing an empty library writes nothing";
}

// Names, contents and account names are bytes to be kept as they are: no trimming, no Unicode
// normalising, no end at a zero byte and no meaning as SQL.
TEST_F(MailStoreTest, AnyTextRoundTripsExactly) {
    std::string controls;
    // Runs from 1 to 31 and then adds 127, which makes 32 characters. Zero is left to its own
    // entry below, since it is the one that ends a C string.
    for (char c = 1; c < 0x20; ++c) controls += c;
    controls += '\x7f';
    std::string large;
    // 20 << 20 is 20,971,520 bytes. In UTF-8 the piece appended below is 20 bytes long, so
    // 1,048,576 rounds reach that size exactly, and reserving first avoids copying the growing
    // text again and again.
    large.reserve(20u << 20);
    while (large.size() < (20u << 20)) large += "<p>\x01\u00e9\U0001F600&lt;</p>\r\n";
    // Strings with a zero byte are built with their length, 10 and 4; without it they would stop
    // at the first zero. The composed and decomposed letters look alike but differ in bytes, and
    // both forms must survive.
    const std::vector<std::pair<std::string, std::string>> texts{
        {"", "content of the empty name"},
        {"empty content", ""},
        {"controls " + controls, controls},
        {std::string("nul\0inside", 10), std::string("a\0b\0", 4)},
        {"\u00e9 composed", "e\u0301 decomposed stays decomposed"},
        {"edges \U0010FFFF \uFFFF \uFEFF", "\U0010FFFF\uFFFE\u2028\u2029"},
        {"Sales \"EU\" / 'Nord' \\ %s ; --", "'); DROP TABLE signatures; --"},
        {"large", large},
    };
    // All entries are written before any is read. Two names that were taken for the same would
    // overwrite each other, and the second loop would find the wrong content.
    for (const auto& [name, content] : texts) {
        ASSERT_TRUE(run(scriptwire::kCreateSignature, {name, content}));
        // The name doubles as an account here, so the defaults table has to cope with the same odd
        // texts.
        ASSERT_TRUE(run(scriptwire::kApplyDefaultNewSignatureFor, {name}));
    }
    for (const auto& [name, content] : texts) {
        SCOPED_TRACE(name.substr(0, 40));
        auto read = run(scriptwire::kGetSignature, {name});
        ASSERT_TRUE(read.has_value());
        // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 20 MiB.
        EXPECT_TRUE(*read == content);
        EXPECT_TRUE(database.signature(name) == content) << "another program reads the same";
        EXPECT_EQ(database.defaults(name).at("new"), kNew);
    }
    // No two names were merged, and the entry that looks like a DROP statement was stored as mere
    // text.
    EXPECT_EQ(database.signatures().size(), texts.size());
    EXPECT_EQ(database.integrity(), "ok");
}

// Runs the selectors against five kinds of file that must be refused, and requires the right
// reason, the path in the message and an untouched file for each.
TEST_F(MailStoreTest, AStoreThatIsNotOursIsNeverChanged) {
    database.create("16.78");
    database.setSignature("A", "<p>a</p>");
    const std::string whole = testing::readFile(store);
    std::string foreignHeader = whole;
    // SQLite's header text is 16 bytes long and so is this replacement. Everything after it keeps
    // its place, leaving a file that is whole except for its first bytes.
    foreignHeader.replace(0, 16, "Not SQLite here!");
    struct Case {
        const char* what;
        // A function, so that each file is made when its turn comes. All cases use the same path,
        // and each one replaces the file of the case before.
        std::function<void()> make;
        const char* says;
    };
    const std::vector<Case> cases{
        {"not a database", [&] { testing::writeFile(store, "plain text, no database at all"); },
         "file is not a database"},
        {"a foreign header", [&] { testing::writeFile(store, foreignHeader); },
         "file is not a database"},
        {"a newer schema",
         [&] {
             std::filesystem::remove(store);
             database.create();
             // One above the version the store itself writes, which is enough for it to be
             // refused.
             database.execute("PRAGMA user_version = 2");
         },
         "was made by a newer version (schema 2)"},
        {"tables missing",
         [&] {
             std::filesystem::remove(store);
             database.create();
             // The version still matches; just a table is gone. The version number alone therefore
             // cannot be trusted to mean that the tables are there.
             database.execute("DROP TABLE signatures");
         },
         "lacks the tables of a mail store"},
        {"another program's database",
         [&] {
             std::filesystem::remove(store);
             // This file has tables but no version, since SQLite leaves the number at 0. That
             // tells it apart from the empty file of an earlier test, which may be filled, and
             // from the case above, whose version is right.
             database.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY)");
         },
         "is not a mail store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // Read after the case has made its file, so that the comparison below covers just what the
        // selectors did.
        const std::string before = testing::readFile(store);
        auto texts = everySelectorFails();
        EXPECT_THAT(texts, Each(HasSubstr("the mail store " + store.string() + ": ")));
        EXPECT_THAT(texts, Each(HasSubstr(c.says)));
        EXPECT_TRUE(testing::readFile(store) == before) << "the file is left as it was";
    }
}

// A store that cannot be written fails for reads as well, so the trouble shows at the first
// question and not at the first change.
TEST_F(MailStoreTest, AStoreThatCannotBeWrittenIsAnErrorAndStaysAsItWas) {
    database.create("16.78");
    database.setSignature("A", "<p>a</p>");
    const std::string before = testing::readFile(store);
    {
        // The inner block ends the lock before the file is read and opened again below.
        testing::ScopedUnwritable locked(store);
        EXPECT_THAT(everySelectorFails(), Each(HasSubstr("cannot be opened for writing")));
    }
    EXPECT_TRUE(testing::readFile(store) == before);
    EXPECT_EQ(database.signature("A"), "<p>a</p>");

    // Where no folder can be made, the first change fails and says where.
    testing::writeFile(dir / "file", "a file where a folder should be");
    // Its parent is a regular file, so no folder can be made there whatever the user's rights are.
    SandboxMailStore nowhere(dir / "file" / "MailStore.sqlite");
    auto created = select(nowhere, scriptwire::kCreateSignature, {"A", "a"});
    ASSERT_FALSE(created.has_value());
    EXPECT_THAT(created.error().describe(), HasSubstr("cannot create the folder"));
}

// The link has to remain a link and its target has to take the changes. Replacing the link with a
// new file would cut off the programs that use the target.
TEST_F(MailStoreTest, ALinkedStoreIsUsedThroughItsLink) {
    const auto target = dir / "elsewhere" / "Signatures.sqlite";
    StoreDatabase(target).create("16.78");
    std::filesystem::create_directories(store.parent_path());
    std::filesystem::create_symlink(target, store);
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", "<p>a</p>"}));
    EXPECT_EQ(run(scriptwire::kGetVersion), "16.78");
    EXPECT_TRUE(std::filesystem::is_symlink(store));
    EXPECT_EQ(std::filesystem::read_symlink(store), target);
    EXPECT_EQ(StoreDatabase(target).signature("A"), "<p>a</p>");
    // SQLite's WAL file is found by the database's path. If it were named after the link, a
    // program that opens the target directly would not see the latest changes.
    EXPECT_TRUE(std::filesystem::exists(target.string() + "-wal")) << "the journal is the target's";
    EXPECT_FALSE(std::filesystem::exists(store.string() + "-wal"));

    // A link whose target is not there yet: the first change creates the target.
    const auto later = dir / "elsewhere" / "Later.sqlite";
    // For this link std::filesystem::exists says false, as it follows links, so a missing store
    // and a link to a missing store look alike at first. The change must create the file at the
    // far end.
    std::filesystem::create_symlink(later, dir / "dangling.sqlite");
    SandboxMailStore linked(dir / "dangling.sqlite");
    ASSERT_TRUE(select(linked, scriptwire::kCreateSignature, {"B", "b"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.sqlite"));
    EXPECT_EQ(StoreDatabase(later).signature("B"), "b");
}

// Holds two signatures, a number the concurrency test counts on. The markup is escaped and must
// come out as plain HTML, the unknown integer key must not disturb the import, and the empty reply
// default has to arrive as none.
const std::string kLegacyStore = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Version</key><string>16.78</string>
<key>DefaultAccount</key><string>anna@example.com</string>
<key>KeptAsItIs</key><integer>7</integer>
<key>Signatures</key><dict>
  <key>Team</key><string>&lt;p&gt;team&lt;/p&gt;</string>
  <key>Default New Email Signature</key><string>&lt;p&gt;new&lt;/p&gt;</string>
</dict>
<key>DefaultSignatures</key><dict>
  <key>anna@example.com</key><dict><key>New</key><string>Default New Email Signature</string>
    <key>Reply</key><string></string></dict>
</dict>
</dict></plist>)";

// Follows the old file from import to renaming, and then shows that a damaged one blocks the store
// instead of being passed over.
TEST_F(MailStoreTest, AnOldPropertyListStoreIsImportedOnce) {
    const auto legacy = store.parent_path() / "MailStore.plist";
    testing::writeFile(legacy, kLegacyStore);
    // The first selector, a read, imports it.
    EXPECT_EQ(run(scriptwire::kGetVersion), "16.78");
    EXPECT_FALSE(std::filesystem::exists(legacy));
    // The old file is renamed with its bytes unchanged, so its content is kept while a later start
    // no longer finds it under the name that triggers the import.
    EXPECT_EQ(testing::readFile(legacy.string() + ".imported"), kLegacyStore);
    EXPECT_EQ(database.client("default_account"), "anna@example.com");
    EXPECT_EQ(database.signatures(), (Texts{{"Team", "<p>team</p>"}, {kNew, "<p>new</p>"}}));
    EXPECT_EQ(database.defaults("anna@example.com"), (Texts{{"new", kNew}, {"reply", ""}}));

    // Imported means done: what changes afterwards stays changed.
    ASSERT_TRUE(run(scriptwire::kDeleteSignature, {"Team"}));
    // A new store object looks for the old file again. Had the import run twice, the deleted
    // signature would be back.
    SandboxMailStore reopened(store);
    EXPECT_EQ(select(reopened, scriptwire::kGetSignature, {"Team"}), "");

    // One that cannot be read stops every selector and stays where it is.
    const std::string damaged = "<plist><dict><key>Signatures</key><array/></dict></plist>";
    // A good database is already in place, yet the old file put beside it still stops the
    // selectors. Ignoring it would hide that signatures were left behind.
    testing::writeFile(legacy, damaged);
    auto texts = everySelectorFails();
    EXPECT_THAT(texts, Each(HasSubstr("cannot be imported")));
    EXPECT_THAT(texts, Each(HasSubstr("Signatures is not a dictionary")));
    EXPECT_EQ(testing::readFile(legacy), damaged);
    // The failed import left the database with what it held before.
    EXPECT_EQ(database.client("version"), "16.78");
}

// Name and digest of each signature the answer to kSignatureDigests holds.
Texts digestsIn(const platform::Result<std::string>& answer) {
    // Adds a test failure and returns what it has when the answer is an error or cannot be
    // decoded, so the caller's comparison fails instead of crashing.
    Texts digests;
    EXPECT_TRUE(answer.has_value()) << answer.error().describe();
    if (!answer) return digests;
    auto texts = scriptwire::decodeArguments(*answer);
    EXPECT_TRUE(texts && texts->size() % 2 == 0) << "name and digest, pair by pair";
    if (!texts) return digests;
    // The answer is a flat list of name, digest, name, digest. The condition i + 1 < size keeps an
    // odd count from reading past the end, since the check above reports it but does not stop.
    for (std::size_t i = 0; i + 1 < texts->size(); i += 2)
        digests.emplace(std::string((*texts)[i]), std::string((*texts)[i + 1]));
    return digests;
}

// Digests have to come from the rows as they are when asked for. One remembered from an earlier
// answer would hide a change made by another program.
TEST_F(MailStoreTest, TheDigestsAreOfWhatIsStoredAtTheMomentOfAsking) {
    EXPECT_EQ(run(scriptwire::kSignatureDigests), "") << "a missing store holds none";
    EXPECT_FALSE(std::filesystem::exists(store.parent_path()));

    database.create("16.78");
    // Written through the outside connection and not through the store, so the store has had no
    // chance to note a digest on the way in.
    const Texts seeded{{"", "content of the empty name"},
                       {"empty", ""},
                       {std::string("nul\0inside", 10), std::string("a\0b", 3)},
                       {"\u00e9", "e\u0301"},
                       {"large", std::string(3u << 20, 'x')}};
    for (const auto& [name, content] : seeded) database.setSignature(name, content);
    Texts expected;
    for (const auto& [name, content] : seeded)
        expected.emplace(name, mailclient::signatureDigest(content));
    EXPECT_EQ(digestsIn(run(scriptwire::kSignatureDigests)), expected);

    // The store stays open; what another program changes since is what the next answer sees.
    database.setSignature("empty", "now filled");
    // Together with the update above this covers both ways an old answer can be wrong: a changed
    // content and a signature that is gone.
    database.execute("DELETE FROM signatures WHERE name = 'large'");
    expected["empty"] = mailclient::signatureDigest("now filled");
    expected.erase("large");
    EXPECT_EQ(digestsIn(run(scriptwire::kSignatureDigests)), expected);
}

// The status and notes of each signature of a batch's answer.
std::vector<std::pair<std::string, std::string>> batchResults(
    const platform::Result<std::string>& answer) {
    // Keeps the order of the batch, so that results can be matched to signatures by position. An
    // answer that failed or cannot be decoded gives an empty list and a test failure.
    std::vector<std::pair<std::string, std::string>> results;
    auto texts = answer ? scriptwire::decodeArguments(*answer) : std::nullopt;
    EXPECT_TRUE(texts && texts->size() % 2 == 0);
    for (std::size_t i = 0; texts && i + 1 < texts->size(); i += 2)
        results.emplace_back((*texts)[i], (*texts)[i + 1]);
    return results;
}

// A batch answers for each signature in turn, with status 0 or 1 and a note, instead of failing as
// a whole. It also has to leave its data in the database file itself, not just in the journal.
TEST_F(MailStoreTest, ABatchIsOneTransactionWhoseJournalIsCopiedBeforeItAnswers) {
    database.create("16.78");
    database.setSignature("Same", "<p>same</p>");
    const std::string large(2u << 20, 'x');
    // Name and content alternate, so eight texts make four signatures: a new one, one already
    // stored as given, one of 2 MiB and one with an empty name.
    const std::vector<std::string_view> batch{"A",     "<p>a</p>", "Same", "<p>same</p>",
                                              "Large", large,      "",     "empty name"};
    // Four results of status 0 without a note; the signature that needed no write counts as a
    // success like the rest.
    EXPECT_EQ(batchResults(run(scriptwire::kCreateSignatures, batch)),
              (std::vector<std::pair<std::string, std::string>>(4, {"0", ""})));
    EXPECT_EQ(
        database.signatures(),
        (Texts{{"A", "<p>a</p>"}, {"Same", "<p>same</p>"}, {"Large", large}, {"", "empty name"}}));
    // Copied into the database already: what the batch wrote is in the file itself.
    EXPECT_NE(testing::readFile(store).find("empty name"), std::string::npos);

    // A row the database refuses fails alone; the rest of the batch is written.
    database.execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON signatures WHEN NEW.name = 'A' BEGIN SELECT "
        "RAISE(ABORT, 'database is locked'); END");
    // The trigger acts on updates of "A" alone, while "B" is an insert. Its text is the one SQLite
    // uses for a busy database although the error is of another kind, so it must be reported as
    // this row's failure and not be judged by its words.
    const auto refused =
        batchResults(run(scriptwire::kCreateSignatures, {"A", "<p>a2</p>", "B", "<p>b</p>"}));
    // Stops the test here if the count is wrong, because the lines below index both results.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].first, "1");
    EXPECT_THAT(refused[0].second, HasSubstr("database is locked"));
    EXPECT_EQ(refused[1], (std::pair<std::string, std::string>{"0", ""}));
    // The refused row keeps its old content although the transaction around it was committed for
    // "B".
    EXPECT_EQ(database.signature("A"), "<p>a</p>");
    EXPECT_EQ(database.signature("B"), "<p>b</p>");

    // A store that is no database fails every signature of the batch, with its reason, and
    // stays as it was.
    const auto broken = dir / "broken.sqlite";
    testing::writeFile(broken, "this is no database");
    SandboxMailStore notOurs(broken);
    const auto results =
        batchResults(runSelector(notOurs, scriptwire::kCreateSignatures,
                                 std::vector<std::string_view>{"B", "<p>b</p>", "C", "<p>c</p>"}));
    // The answer itself is a success that carries two failures. A single selector on such a file
    // returns an error instead, so callers of a batch have to look at each status.
    EXPECT_EQ(results, (std::vector<std::pair<std::string, std::string>>(
                           2, {"1", "OutlookScriptObj: the mail store " + broken.string() +
                                        ": file is not a database"})));
    EXPECT_EQ(testing::readFile(broken), "this is no database");
}

// The digest stands in for the content when signatures are compared, so it has to be stable and to
// differ wherever a byte, the order or the length does.
TEST(SignatureDigest, IsTheLengthAndA128BitHashOfEveryByte) {
    // Close neighbours on purpose: "ab" and "ba" differ in order alone, the empty text and a
    // single zero byte are easy to confuse in C strings, and the last two share their first
    // 1,048,576 bytes.
    const std::vector<std::string> contents{"",
                                            "a",
                                            "b",
                                            "ab",
                                            "ba",
                                            std::string("\0", 1),
                                            std::string(1u << 20, 'x'),
                                            std::string(1u << 20, 'x') + "y"};
    std::set<std::string> seen;
    for (const std::string& content : contents) {
        const std::string digest = mailclient::signatureDigest(content);
        // For "ab" this is "2:" followed by 32 hexadecimal digits, and 32 digits of 4 bits make
        // the 128 bits. The length counts bytes.
        EXPECT_THAT(digest,
                    ::testing::MatchesRegex(std::to_string(content.size()) + ":[0-9a-f]{32}"));
        // Asking twice must give the same text; a hash seeded anew for each call would make
        // unchanged signatures look changed.
        EXPECT_EQ(mailclient::signatureDigest(content), digest);
        seen.insert(digest);
    }
    EXPECT_EQ(seen.size(), contents.size()) << "every content its own digest";
}

// A store that keeps signatures somewhere the interface's defaults cover, as a new mail client
// starts out.
class StoreWithoutDigests final : public MailClientStore {
  public:
    platform::Result<std::string> version() override { return "1"; }
    platform::Result<std::string> defaultAccount() override { return ""; }
    platform::Result<std::optional<std::string>> signature(std::string_view) override {
        // A signature is held whatever the name, so the empty list of digests below cannot be
        // explained by an empty library.
        return std::optional<std::string>("held");
    }
    platform::Result<void> createSignature(std::string_view, std::string_view) override {
        return {};
    }
    platform::Result<void> deleteSignature(std::string_view) override { return {}; }
    platform::Result<void> deleteSignatures() override { return {}; }
    platform::Result<void> applyDefaults(std::string_view, std::optional<std::string_view>,
                                         std::optional<std::string_view>) override {
        return {};
    }
};

// The default answer is a success with an empty text, the same as a missing store gives. A caller
// cannot tell "none stored" from "cannot say" by it.
TEST(MailClientStoreDefaults, AStoreThatCannotTellItsDigestsAnswersNone) {
    StoreWithoutDigests store;
    EXPECT_EQ(select(store, scriptwire::kSignatureDigests), "");
}

// The argument count and the selector's name are checked before anything is written. The cases are
// an unknown name, too few texts, too many, and a batch with an odd number of them.
TEST_F(MailStoreTest, BadRequestsFailAndChangeNothing) {
    ASSERT_TRUE(run(scriptwire::kCreateSignature, {"A", "<p>a</p>"}));
    const std::string before = storeBytes(store);
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> bad{
        {"noSuchSelector", {}},
        {"createSignature:content:", {"only a name"}},
        {"getVersion", {"unexpected"}},
        {"deleteSignatures", {"unexpected"}},
        {"signatureDigests", {"unexpected"}},
        {"createSignatures", {"a name without its content"}},
    };
    for (const auto& [selector, arguments] : bad) {
        SCOPED_TRACE(selector);
        EXPECT_FALSE(run(selector, arguments).has_value());
        EXPECT_TRUE(storeBytes(store) == before);
    }
}

// SQLite's "busy" is 5, as is EIO: only the code's domain tells them apart.
TEST(SqliteDatabase, BusyIsSqlitesBusyAndNotTheSystemErrorOfTheSameNumber) {
    testing::TempDir dir;
    const auto file = dir / "busy.sqlite";
    auto holder = SqliteDatabase::open(file, true);
    auto other = SqliteDatabase::open(file, false);
    ASSERT_TRUE(holder && other);
    // The transaction is left open on purpose: `holder` keeps the exclusive lock until it is
    // destroyed at the end of the test.
    ASSERT_TRUE(holder->execute("CREATE TABLE t (x); BEGIN EXCLUSIVE"));
    // No waiting, so the insert below fails at once instead of retrying for a lock that will not
    // be released.
    other->setBusyTimeout(0);
    auto blocked = other->execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().domain, platform::ErrorDomain::sqlite);
    EXPECT_TRUE(SqliteDatabase::isBusy(blocked.error()));
    // Has the same number as the error above but comes from the system, so a check of the number
    // alone would call it busy and invite a pointless retry.
    EXPECT_FALSE(SqliteDatabase::isBusy(platform::Error::fromErrno(EIO, file.string(), "read")));
    // Made on the very connection that has just been refused, with a text of its own, and must not
    // inherit the busy state.
    EXPECT_FALSE(SqliteDatabase::isBusy(other->error("no such row")));
}

// Shows the order in which the path is settled: an explicit store path first, then the name of the
// given bundle, then the bundle from the environment, and no value when none of them helps.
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
        // Set for this block alone. The bundle passed in has a name and so wins over it; the
        // folder "none" has no property list and falls back to it.
        testing::ScopedEnv bundle("QUILLARY_BUNDLE", (bundles / "env").string());
        EXPECT_EQ(mailStorePath(bundles / "own"), support / "Own" / "MailStore.sqlite");
        EXPECT_EQ(mailStorePath(bundles / "none"), support / "Env" / "MailStore.sqlite");
    }
    testing::ScopedEnv noBundle("QUILLARY_BUNDLE", std::nullopt);
    // Neither source yields a name now, so there is no path at all; nothing is made up in its
    // place.
    EXPECT_FALSE(mailStorePath(bundles / "none").has_value());
    // Enough by itself: the folder passed in still has no bundle name, and the path is taken as
    // given.
    testing::ScopedEnv store("QUILLARY_MAILSTORE", "/somewhere/Store.sqlite");
    EXPECT_EQ(mailStorePath(bundles / "none"), "/somewhere/Store.sqlite");
}

TEST(MailClientStoreChoice, TheEnvironmentPicksTheStore) {
    // Settles the path, so the bundle "/nowhere" need not exist and the client's name is the one
    // thing that varies.
    testing::ScopedEnv store("QUILLARY_MAILSTORE", "/somewhere/Store.sqlite");
    // Unset, empty and "sandbox" all have to mean the same store.
    for (std::optional<std::string> name :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("sandbox")}) {
        testing::ScopedEnv client("QUILLARY_MAILCLIENT", name);
        auto made = makeMailClientStore("/nowhere", {});
        ASSERT_TRUE(made.has_value()) << made.error().describe();
        EXPECT_NE(dynamic_cast<SandboxMailStore*>(made->get()), nullptr);
    }
    testing::ScopedEnv client("QUILLARY_MAILCLIENT", "carrier pigeon");
    // An unknown name is an error here. The settings word behaves differently: there "outlook"
    // counts as auto.
    auto unknown = makeMailClientStore("/nowhere", {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_THAT(unknown.error().describe(), HasSubstr("unknown mail client \"carrier pigeon\""));
}

// The built program, as the agent's bridge and other programs run it.
class ScriptObjectProgramTest : public MailStoreTest {
  protected:
    // One call; standard error joined to standard output (the shell only joins them).
    platform::ProcessResult runOnce(std::string_view selector, std::string_view input) {
        // The program and the selector reach the shell as $0 and $1 and not as part of the script,
        // so nothing in them is read as shell text. With exec the program takes the shell's place,
        // and its exit status is the one reported.
        platform::Command command{
            "/bin/sh",
            {"-c", "exec \"$0\" \"$1\" 2>&1", QUILLARY_SCRIPT_OBJECT, std::string(selector)}};
        auto result = launcher.run(command, input, 60s);
        EXPECT_TRUE(result.has_value());
        return result ? *result : platform::ProcessResult{};
    }
    std::unique_ptr<platform::ProcessChannel> serve() {
        auto channel =
            launcher.startChannel({QUILLARY_SCRIPT_OBJECT, {"--serve"}}, scriptwire::framer());
        EXPECT_TRUE(channel.has_value());
        // A null pointer stands for a failed start; the caller has to check for it before making a
        // call.
        return channel ? std::move(*channel) : nullptr;
    }
    // One served call: its reply, or nothing when the program did not reply.
    std::optional<std::pair<bool, std::string>> call(
        platform::ProcessChannel& channel, std::string_view selector,
        std::vector<std::string_view> arguments, platform::ProcessLauncher::Seconds limit = 60s) {
        std::string frames;
        auto exchanged =
            channel.exchange(scriptwire::frameRequest(selector, arguments, frames), limit);
        // A program that ended and one that ran out of time both come back as nothing, so a
        // comparison with an expected pair fails in either case.
        if (!exchanged || exchanged->outcome != platform::ChannelOutcome::replied)
            return std::nullopt;
        auto reply = scriptwire::decodeReply(exchanged->reply);
        EXPECT_TRUE(reply.has_value());
        if (!reply) return std::nullopt;
        // Notes are appended for successes too, each with a line end. Expecting an empty text from
        // a successful call therefore also says that it gave no notes.
        std::string text(reply->success ? reply->result : "");
        for (std::string_view note : reply->notes) text += std::string(note) + "\n";
        return std::pair{reply->success, text};
    }

    platform::PosixProcessLauncher launcher;
    // The programs started by the tests inherit this variable and so work on the fixture's store.
    // The path is a member of the base class and is ready before this one is set.
    testing::ScopedEnv storeEnv{"QUILLARY_MAILSTORE", store.string()};
};

// A process per call, so what the second one reads can have come only from the files the first one
// left.
TEST_F(ScriptObjectProgramTest, OneCallAnswersAndReportsFailureThroughItsExitStatus) {
    auto version = runOnce("getVersion", "");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.output, SandboxMailStore::ownVersion());
    EXPECT_FALSE(std::filesystem::exists(store)) << "a read creates nothing";

    auto created = runOnce("createSignature:content:", framed({"A", "<p>a</p>"}));
    EXPECT_EQ(created.exitStatus, 0) << created.output;
    auto read = runOnce("getSignature:", framed({"A"}));
    EXPECT_EQ(read.exitStatus, 0);
    EXPECT_EQ(read.output, "<p>a</p>");

    testing::writeFile(store, "no database");
    auto damaged = runOnce("createSignature:content:", framed({"A", "b"}));
    EXPECT_EQ(damaged.exitStatus, 1);
    // Compared in full: one line with the reason and nothing else, although both output streams
    // are joined here.
    EXPECT_EQ(damaged.output,
              "OutlookScriptObj: the mail store " + store.string() + ": file is not a database\n");
    EXPECT_EQ(testing::readFile(store), "no database");

    // Malformed input ends with the same status as a damaged store, so the text is what tells the
    // two apart.
    auto broken = runOnce("getSignature:", "5\nab");
    EXPECT_EQ(broken.exitStatus, 1);
    EXPECT_THAT(broken.output, HasSubstr("not framed correctly"));
}

// One process has to act as separate calls would: its changes show outside at once, outside
// changes show in its answers, and a failed call does not end it.
TEST_F(ScriptObjectProgramTest, OneProcessServesCallAfterCallUntilItsInputEnds) {
    auto channel = serve();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(call(*channel, scriptwire::kGetVersion, {}),
              std::pair(true, SandboxMailStore::ownVersion()));
    EXPECT_FALSE(std::filesystem::exists(store));
    EXPECT_EQ(call(*channel, scriptwire::kCreateSignature, {"A", "<p>a</p>"}),
              std::pair(true, std::string()));
    // Each call is durable when it returns: another program sees it at once.
    EXPECT_EQ(database.signature("A"), "<p>a</p>");
    // A failing call is answered as a failure with its note, and the process serves on.
    EXPECT_EQ(
        call(*channel, "noSuchSelector:", {"x"}),
        std::pair(false, std::string("OutlookScriptObj: unknown selector noSuchSelector:\n")));
    database.setSignature("A", "<p>from outside</p>");
    EXPECT_EQ(call(*channel, scriptwire::kGetSignature, {"A"}),
              std::pair(true, std::string("<p>from outside</p>")));

    // Broken framing ends it, with a line on standard error.
    const std::string_view garbage[] = {"x\n"};
    // After broken framing the start of the next request can no longer be found, so the process
    // ends instead of answering. A failed selector, as above, leaves the framing intact and the
    // channel usable.
    auto broken = channel->exchange(garbage, 60s);
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->outcome, platform::ChannelOutcome::ended);
    EXPECT_EQ(broken->exitStatus, 1);
    EXPECT_THAT(broken->errorOutput, HasSubstr("a request on standard input is not framed"));
    EXPECT_FALSE(channel->running());
}

// Twenty processes meet at the moment a store is created, opened or imported, where a lost write
// or a second import would be most likely. Each one adds a signature of its own, so any loss shows
// in the count.
TEST_F(ScriptObjectProgramTest, ConcurrentScriptObjectsLoseNoChange) {
    struct Start {
        const char* what;
        std::function<void()> make;
        std::size_t before;  // signatures there at the start
    };
    // The last start puts down the old property list with its two signatures. Exactly one of the
    // processes may import it, and the others must neither fail nor lose their own write.
    const std::vector<Start> starts{
        {"no store yet", [] {}, 0},
        {"a store with one signature",
         [&] {
             database.create("16.78");
             database.setSignature("Kept", "k");
         },
         1},
        {"an old store to import",
         [&] { testing::writeFile(store.parent_path() / "MailStore.plist", kLegacyStore); }, 2},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        // Clears the journal and the renamed property list along with the database, so that no
        // start sees leftovers of the one before.
        std::filesystem::remove_all(store.parent_path());
        start.make();
        // Twenty at once, half of them one call each and half served.
        std::vector<std::thread> threads;
        // Integers and not bool: the threads write neighbouring elements at the same time, and
        // vector<bool> packs those into shared bytes, which would be a data race.
        std::vector<int> ok(20, 0);
        std::vector<std::string> said(20);
        for (int i = 0; i < 20; ++i) {
            // The index is copied because the loop goes on changing it. The rest is taken by
            // reference and lives until after the threads are joined.
            threads.emplace_back([&, i] {
                const std::string name = "Signature " + std::to_string(i);
                const std::string content = "<p>" + std::to_string(i) + "</p>";
                if (i % 2 == 0) {
                    auto result =
                        launcher.run({QUILLARY_SCRIPT_OBJECT, {"createSignature:content:"}},
                                     framed({name, content}), 60s);
                    ok[i] = result && result->exitStatus == 0;
                } else if (auto channel = launcher.startChannel(
                               {QUILLARY_SCRIPT_OBJECT, {"--serve"}}, scriptwire::framer())) {
                    std::string frames;
                    const std::string_view arguments[] = {name, content};
                    auto reply = (*channel)->exchange(
                        scriptwire::frameRequest(scriptwire::kCreateSignature, arguments, frames),
                        60s);
                    // A missing reply or a program that ended becomes an empty value here, so the
                    // line below records a failure and does not read a reply that is not there.
                    auto decoded = reply && reply->outcome == platform::ChannelOutcome::replied
                                       ? scriptwire::decodeReply(reply->reply)
                                       : std::nullopt;
                    ok[i] = decoded && decoded->success;
                    if (decoded && !decoded->notes.empty()) said[i] = decoded->notes[0];
                }
            });
        }
        // Has to come before the results are read; joining is what makes the threads' writes
        // visible here.
        for (auto& thread : threads) thread.join();
        // The served ones close the store in the background; the next start removes it, which
        // must not happen under a store still closing (it would remove the new journal).
        EXPECT_TRUE(testing::eventually(noChildLeft, 30s));
        // The notes are printed with a failure, as the bare list of ones and zeros would not say
        // why a process was refused.
        EXPECT_THAT(ok, Each(1)) << ::testing::PrintToString(said);
        auto all = database.signatures();
        // For the imported store this is 2 + 20 = 22. The count is checked before the loop below,
        // whose lookups would add an empty entry for a missing name.
        EXPECT_EQ(all.size(), start.before + 20);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(all["Signature " + std::to_string(i)], "<p>" + std::to_string(i) + "</p>");
        EXPECT_EQ(database.integrity(), "ok");
    }
}

}  // namespace
}  // namespace quillary::mailclient::sandbox
