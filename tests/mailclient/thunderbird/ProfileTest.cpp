/*
 * Checks what is learnt from one Thunderbird profile folder: whether a running program holds it,
 * which preferences apply in it, and which mail identities those preferences describe. The lock
 * and file tests use a real temporary folder, with LockHolder as the other process. The identity
 * tests need no folder; they parse preference text into a map and pass that to the lookup
 * functions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailclient/thunderbird/Profile.h"
#include "tests/mailclient/thunderbird/LockHolder.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::thunderbird {
namespace {

using testing::LockHolder;
using testing::TempDir;
using testing::writeFile;

PrefMap read(std::string_view text) {
    PrefMap prefs;
    addPrefs(prefs, text);
    return prefs;
}

// The lock decides, not the file: a .parentlock that nobody holds means the profile is free.
// LockHolder returns from its constructor only after the child has reported its lock attempt, and
// its destructor waits for the child to exit, so neither check races with the other process.
TEST(Profile, InUseWhileAnotherProcessHoldsTheParentLock) {
    TempDir dir;
    Profile profile(dir.path());
    EXPECT_FALSE(profile.inUse()) << "no lock file";
    writeFile(dir / ".parentlock", "");
    EXPECT_FALSE(profile.inUse()) << "a lock file left after a clean quit";
    {
        LockHolder thunderbird(dir / ".parentlock");
        EXPECT_TRUE(profile.inUse());
    }
    EXPECT_FALSE(profile.inUse()) << "released when the process ends";
}

TEST(Profile, ReadsPrefsThenUserJsAndToleratesMissingFiles) {
    TempDir dir;
    Profile profile(dir.path());
    // With both files missing the result is an empty map and not an error, as in a profile that
    // has not been used yet.
    EXPECT_EQ(profile.readPrefs().value(), PrefMap{});
    writeFile(profile.prefsJs(), "user_pref(\"a\", 1);\nuser_pref(\"b\", 1);\n");
    writeFile(profile.userJs(), "user_pref(\"b\", 2);\n");
    EXPECT_EQ(profile.readPrefs().value(), (PrefMap{{"a", 1}, {"b", 2}})) << "user.js wins";
    // b is 1 here and not 2, which shows that the user.js on disk is left out when a text is
    // given.
    EXPECT_EQ(profile.readPrefs("user_pref(\"c\", 3);").value(),
              (PrefMap{{"a", 1}, {"b", 1}, {"c", 3}}))
        << "a given user.js text stands for the file";
    std::filesystem::remove(profile.prefsJs());
    // A folder in the place of prefs.js exists but has no content to read. That must not be taken
    // for a missing file, which would give an empty map.
    std::filesystem::create_directories(profile.prefsJs());
    EXPECT_FALSE(profile.readPrefs()) << "a prefs.js that cannot be read is a failure";
}

// The list has a space before account2, id2 belongs to two accounts, id3 differs from id1 only in
// case, and account9 has an identity but is not in the list.
constexpr std::string_view kAccounts = R"(
user_pref("mail.accountmanager.accounts", "account1, account2,account3");
user_pref("mail.accountmanager.defaultaccount", "account2");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account2.identities", "id2,id3");
user_pref("mail.account.account3.identities", "id4,id2");
user_pref("mail.account.account9.identities", "id9");
user_pref("mail.identity.id1.useremail", "alice@example.com");
user_pref("mail.identity.id2.useremail", "bob@example.com");
user_pref("mail.identity.id3.useremail", "Alice@Example.COM");
user_pref("mail.identity.id4.useremail", "alice@example.com");
user_pref("mail.identity.id9.useremail", "alice@example.com");
)";

TEST(Profile, FindsTheDefaultIdentityAndTheIdentitiesOfAnAddress) {
    const PrefMap prefs = read(kAccounts);
    // The default account is account2, and the first of its identities, id2, is the answer.
    EXPECT_EQ(defaultIdentity(prefs), "id2");
    EXPECT_EQ(identityAddress(prefs, "id2"), "bob@example.com");
    EXPECT_EQ(identityAddress(prefs, "id7"), "");
    // Accounts are walked in their listed order, giving id1, then id2 and id3, then id4. Of these
    // id2 has another address, and id9 is not reached since account9 is not listed.
    EXPECT_EQ(identitiesWithAddress(prefs, "ALICE@example.com"),
              (std::vector<std::string>{"id1", "id3", "id4"}))
        << "every listed account's identities, without case, not an unlisted account's";
    EXPECT_EQ(identitiesWithAddress(prefs, "bob@example.com"), (std::vector<std::string>{"id2"}))
        << "an identity shared by two accounts counts once";
    EXPECT_THAT(identitiesWithAddress(prefs, "nobody@example.com"), ::testing::IsEmpty());
    // An empty address must match nothing, or identities without an address could be taken for a
    // match.
    EXPECT_THAT(identitiesWithAddress(prefs, ""), ::testing::IsEmpty());
}

TEST(Profile, TheDefaultIdentityFallsBackLikeThunderbird) {
    struct Case {
        const char* what;
        std::string prefs;
        std::optional<std::string> expected;
    };
    // The default account counts only if it is listed and has an identity. Otherwise the first
    // listed account with one is taken: account1 has none in the first case, so id2 of account2 is
    // the answer. The account5 case has an id5 that must not be chosen.
    const Case cases[] = {
        {"no default account set",
         R"(user_pref("mail.accountmanager.accounts", "account1,account2");
            user_pref("mail.account.account2.identities", "id2");)",
         "id2"},
        {"a default account that is not listed",
         R"(user_pref("mail.accountmanager.accounts", "account1");
            user_pref("mail.accountmanager.defaultaccount", "account5");
            user_pref("mail.account.account1.identities", "id1");
            user_pref("mail.account.account5.identities", "id5");)",
         "id1"},
        {"a default account without identities (Local Folders)",
         R"(user_pref("mail.accountmanager.accounts", "account1,account2");
            user_pref("mail.accountmanager.defaultaccount", "account1");
            user_pref("mail.account.account2.identities", "id2");)",
         "id2"},
        {"no accounts", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(defaultIdentity(read(c.prefs)), c.expected);
    }
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
