/*
 * Builds throwaway home folders holding the files of one or more mail clients and checks which
 * client, profile folder and problem text MailClientChoice::resolve gives for them. The same homes
 * are passed to foundClients, so the list of clients and the single choice are held against one
 * set of files. A choice then passes into environment(), whose map of variables is compared whole,
 * so an extra variable fails as much as a lacking one. Homes are filled before they are resolved,
 * and one test adds a profile between two calls to show that the disk is read anew.
 */
#include <gtest/gtest.h>

#include "mailclient/MailClientChoice.h"
#include "mailclient/evolution/EvolutionRow.h"
#include "mailclient/kmail/KMailRow.h"
#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdRow.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::thunderbird {
namespace {

// The rows a choice can name.
namespace Client {
// Expected and actual rows are compared by address, so resolve and foundClients have to hand out
// pointers to these shared rows; a copy with equal fields would fail.
const MailClientRow* const sandbox = &mailclient::sandbox::kRow;
const MailClientRow* const thunderbird = &mailclient::thunderbird::kRow;
const MailClientRow* const evolution = &mailclient::evolution::kRow;
const MailClientRow* const kmail = &mailclient::kmail::kRow;
}  // namespace Client
using testing::TempDir;
using testing::writeFile;

// Pins the order of precedence in one table: a client asked for by name wins, then under auto come
// Thunderbird, Evolution and KMail, and the sandbox is what remains. Further checks on
// foundClients and on a missing Thunderbird reuse the homes built here.
TEST(MailClientChoice, AutoTakesThunderbirdWhenTheUserHasAProfile) {
    TempDir withProfile;
    // Both profile folders exist on disk, so the default and the named profile can each resolve
    // without a problem. A listed profile whose folder is missing is the next test's subject.
    for (const char* folder : {"abc.default-esr", "def.work"})
        writeFile(withProfile / ".thunderbird" / folder / "prefs.js", "");
    // No profile section carries a Default=1 line; the default comes from the install section,
    // whose value matches the Path of Profile0. The name "work" leads through Name in Profile1 to
    // the folder def.work, which shows that names and folder names are different things.
    writeFile(withProfile / ".thunderbird" / "profiles.ini",
              "[Install4F96D1932A9F858E]\nDefault=abc.default-esr\n"
              "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\n"
              "[Profile1]\nName=work\nIsRelative=1\nPath=def.work\n");
    // Stays empty. It serves both as the home where auto finds nothing and as the home where a
    // client is asked for although none of its files exist.
    TempDir without;
    TempDir withEvolution;
    // The identity group comes second in the file, after a data source group, so finding it takes
    // more than a look at the first group.
    writeFile(withEvolution / ".config" / "evolution" / "sources" / "id1.source",
              "[Data Source]\nDisplayName=a\n\n[Mail Identity]\nAddress=a@example.com\n");
    TempDir withBoth;
    writeFile(withBoth / ".thunderbird" / "abc.default-esr" / "prefs.js", "");
    // A single profile with neither an install section nor a Default line: it is still the one
    // that auto is expected to take.
    writeFile(withBoth / ".thunderbird" / "profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default-esr\n");
    writeFile(withBoth / ".config" / "evolution" / "sources" / "id1.source",
              "[Mail Identity]\nAddress=a@example.com\n");
    TempDir evolutionWithoutIdentity;
    // Evolution's folder and a source file exist, but no mail identity does. Auto must not count
    // this as Evolution in use and ends at the sandbox.
    writeFile(evolutionWithoutIdentity / ".config" / "evolution" / "sources" / "acc.source",
              "[Mail Account]\nBackendName=none\n");
    // KMail's identities: one with an address, or only the one without that Akonadi writes.
    const std::string kmailIdentities =
        "[General]\nDefault Identity=5\n\n[Identity #0]\nIdentity=root\nuoid=5\n\n"
        "[Identity #1]\nEmail Address=a@example.com\nIdentity=A\nuoid=6\n";
    TempDir withKMail;
    // The default identity in this text is number 5, the one without an address; the address
    // belongs to number 6. KMail is expected to be found all the same, so looking at the default
    // identity alone would not do.
    writeFile(withKMail / ".config" / "emailidentities", kmailIdentities);
    TempDir kmailWithoutAddress;
    // The address key is present with nothing after it, which has to count the same as no address.
    writeFile(kmailWithoutAddress / ".config" / "emailidentities",
              "[Identity #0]\nEmail Address=\nIdentity=root\nuoid=5\n");
    TempDir withAll;
    writeFile(withAll / ".thunderbird" / "abc.default-esr" / "prefs.js", "");
    writeFile(withAll / ".thunderbird" / "profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default-esr\n");
    writeFile(withAll / ".config" / "evolution" / "sources" / "id1.source",
              "[Mail Identity]\nAddress=a@example.com\n");
    writeFile(withAll / ".config" / "emailidentities", kmailIdentities);
    TempDir evolutionAndKMail;
    writeFile(evolutionAndKMail / ".config" / "evolution" / "sources" / "id1.source",
              "[Mail Identity]\nAddress=a@example.com\n");
    writeFile(evolutionAndKMail / ".config" / "emailidentities", kmailIdentities);
    // The expected paths lie in .config below each temporary home. A value of this variable
    // inherited from the session would move the lookups elsewhere, so it stays unset until the
    // test ends.
    testing::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    const auto defaultProfile = withProfile / ".thunderbird" / "abc.default-esr";
    const auto work = withProfile / ".thunderbird" / "def.work";

    struct Case {
        const char* what;
        // A reference, so the temporary homes have to outlive the table; they are declared above
        // it in the same scope.
        const TempDir& home;
        const char* mailClient;
        // An owning string, because one case passes work.string(), a temporary that a plain
        // pointer would outlive.
        std::string profile;
        const MailClientRow* client;
        // Empty for the sandbox, which has no folder of its own in a choice.
        std::filesystem::path folder;
    };
    // Words match in any case, while an empty or unknown word such as "outlook" acts as auto. A
    // profile may be a name or a full path: the path of def.work resolves even from the empty
    // home, where no profiles.ini could list it. Asking for the sandbox drops a named profile, and
    // asking for Evolution or KMail skips the check that its files exist or hold an address.
    const Case cases[] = {
        {"auto with a profiles.ini", withProfile, "auto", "", Client::thunderbird, defaultProfile},
        {"the default is auto", withProfile, "", "", Client::thunderbird, defaultProfile},
        {"an unknown value is auto", withProfile, "outlook", "", Client::thunderbird,
         defaultProfile},
        {"auto without Thunderbird", without, "auto", "", Client::sandbox, {}},
        {"a named profile", withProfile, "auto", "work", Client::thunderbird, work},
        {"a profile folder without a profiles.ini", without, "auto", work.string(),
         Client::thunderbird, work},
        {"thunderbird in any case", withProfile, "ThunderBird", "", Client::thunderbird,
         defaultProfile},
        {"sandbox wins over a profile", withProfile, "SANDBOX", "work", Client::sandbox, {}},
        {"auto with Evolution's identities", withEvolution, "auto", "", Client::evolution,
         withEvolution / ".config" / "evolution"},
        {"Evolution sources without an identity",
         evolutionWithoutIdentity,
         "auto",
         "",
         Client::sandbox,
         {}},
        {"evolution asked for", without, "Evolution", "", Client::evolution,
         without / ".config" / "evolution"},
        {"auto with both keeps Thunderbird", withBoth, "auto", "", Client::thunderbird,
         withBoth / ".thunderbird" / "abc.default-esr"},
        {"evolution asked for beside Thunderbird", withBoth, "evolution", "", Client::evolution,
         withBoth / ".config" / "evolution"},
        {"sandbox wins over Evolution", withEvolution, "sandbox", "", Client::sandbox, {}},
        {"auto with a KMail identity of an address", withKMail, "auto", "", Client::kmail,
         withKMail / ".config"},
        {"KMail identities without an address",
         kmailWithoutAddress,
         "auto",
         "",
         Client::sandbox,
         {}},
        {"kmail asked for", kmailWithoutAddress, "KMail", "", Client::kmail,
         kmailWithoutAddress / ".config"},
        {"auto with all three keeps Thunderbird", withAll, "auto", "", Client::thunderbird,
         withAll / ".thunderbird" / "abc.default-esr"},
        {"auto with Evolution and KMail keeps Evolution", evolutionAndKMail, "auto", "",
         Client::evolution, evolutionAndKMail / ".config" / "evolution"},
        {"kmail asked for beside the others", withAll, "kmail", "", Client::kmail,
         withAll / ".config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto choice = MailClientChoice::resolve(c.mailClient, c.profile, c.home.path());
        EXPECT_EQ(choice.row, c.client);
        EXPECT_EQ(choice.profile, c.folder);
        // Falling back to the sandbox is no problem, and neither is asking for Evolution in the
        // empty home. Asking for Thunderbird there is one, as checked further down.
        EXPECT_EQ(choice.problem, "");
    }

    EXPECT_EQ(MailClientChoice::foundClients("", withBoth.path()).size(), 2u);
    // The bound leaves open whether a lone client is listed; what counts is that one client does
    // not look like two.
    EXPECT_LT(MailClientChoice::foundClients("", withEvolution.path()).size(), 2u);
    // Naming a profile adds a client to the list: the same home stayed below two on the line above
    // with an empty profile.
    EXPECT_EQ(MailClientChoice::foundClients("work", withEvolution.path()).size(), 2u);
    EXPECT_LT(MailClientChoice::foundClients("", withProfile.path()).size(), 2u);
    // Here the order matters too. It is the order in which auto prefers the clients, and the
    // sandbox is not among them.
    EXPECT_EQ(
        MailClientChoice::foundClients("", withAll.path()),
        (std::vector<const MailClientRow*>{Client::thunderbird, Client::evolution, Client::kmail}));
    EXPECT_EQ(MailClientChoice::foundClients("", evolutionAndKMail.path()),
              (std::vector<const MailClientRow*>{Client::evolution, Client::kmail}));
    // Fewer than one means an empty list: KMail without an address is not found, although the
    // table shows that it can still be asked for by name.
    EXPECT_LT(MailClientChoice::foundClients("", kmailWithoutAddress.path()).size(), 1u);

    const auto missing = MailClientChoice::resolve("thunderbird", "", without.path());
    EXPECT_EQ(missing.row, Client::thunderbird) << "asked for, so no quiet fallback";
    EXPECT_EQ(missing.profile, std::filesystem::path());
    // Looks for just the file's name, so the sentence around it may be reworded as long as it
    // tells the user which file is missing.
    EXPECT_NE(missing.problem.find("profiles.ini"), std::string::npos) << missing.problem;
    // This flag is for auto finding nothing; a client asked for by name reports its trouble in the
    // problem text instead.
    EXPECT_FALSE(missing.noneFound);
}

// A named profile that is listed but has no folder must stop with a problem. Falling back to the
// default profile, which does exist here, would point at a profile the user did not name.
TEST(MailClientChoice, AProfileThatCannotBeFoundIsAProblemNeverTheDefault) {
    TempDir home;
    writeFile(home / ".thunderbird" / "abc.default" / "prefs.js", "");
    // Paths stand without IsRelative here and are still expected to be joined to the folder of
    // profiles.ini, as the problem text below shows for gone.work.
    writeFile(home / ".thunderbird" / "profiles.ini",
              "[Profile0]\nName=default\nPath=abc.default\nDefault=1\n"
              "[Profile1]\nName=work\nPath=gone.work\n");
    // Under auto a named profile already settles on Thunderbird, so the failure must not slide on
    // to the sandbox either.
    for (const char* mailClient : {"auto", "thunderbird"}) {
        SCOPED_TRACE(mailClient);
        const auto choice = MailClientChoice::resolve(mailClient, "work", home.path());
        EXPECT_EQ(choice.row, Client::thunderbird);
        EXPECT_EQ(choice.profile, std::filesystem::path());
        // The text is compared in full, starting with the path of the missing folder, so a change
        // of wording has to be made here as well.
        EXPECT_EQ(choice.problem, (home / ".thunderbird" / "gone.work").string() +
                                      ": the Thunderbird profile does not exist");
        EXPECT_EQ(choice.environment(), (std::map<std::string, std::string>{
                                            {"QUILLARY_MAILCLIENT", "thunderbird"},
                                            {"QUILLARY_MAILCLIENT_PROBLEM", choice.problem}}))
            << "no profile for the script object to fall back from";
    }
}

// Works on one home in two stages: first empty, then with a snap profile added. The order is
// needed, since the first half depends on nothing being there.
TEST(MailClientChoice, AutoSaysWhereItLookedWhenNoMailClientIsFound) {
    TempDir home;
    const auto none = MailClientChoice::resolve("auto", "", home.path());
    EXPECT_EQ(none.row, Client::sandbox);
    EXPECT_TRUE(none.noneFound);
    // The whole list in order: three places for Thunderbird, then one each for Evolution and
    // KMail. A new place to look has to be entered here at its position in that order.
    EXPECT_EQ(
        none.lookedIn,
        (std::vector<std::filesystem::path>{
            home / ".thunderbird" / "profiles.ini",
            home / "snap" / "thunderbird" / "common" / ".thunderbird" / "profiles.ini",
            home / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird" / "profiles.ini",
            home / ".config" / "evolution" / "sources", home / ".config" / "emailidentities"}));
    // Both choices give the sandbox row, so this flag is what tells a fallback from a wish.
    EXPECT_FALSE(MailClientChoice::resolve("sandbox", "", home.path()).noneFound)
        << "chosen, not fallen back to";

    // The snap's profile is found by auto.
    const auto snap = home / "snap" / "thunderbird" / "common" / ".thunderbird";
    // This profile folder holds times.json and no prefs.js, so a lookup that insisted on prefs.js
    // would miss it.
    writeFile(snap / "s.default" / "times.json", "{}");
    // The shortest listing used here: no name, no default and no install section, so the profile
    // can be taken only because it is the sole one.
    writeFile(snap / "profiles.ini", "[Profile0]\nPath=s.default\n");
    const auto found = MailClientChoice::resolve("auto", "", home.path());
    EXPECT_EQ(found.row, Client::thunderbird);
    EXPECT_EQ(found.profile, snap / "s.default");
    EXPECT_FALSE(found.noneFound);
}

// Choices are filled in by hand and their paths need not exist: environment() works from the
// fields alone. A variable with nothing to say is left out instead of being set to an empty text.
TEST(MailClientChoice, TellsTheScriptObjectItsStore) {
    // A choice nobody resolved already stands for the sandbox.
    MailClientChoice sandbox;
    EXPECT_EQ(sandbox.environment(),
              (std::map<std::string, std::string>{{"QUILLARY_MAILCLIENT", "sandbox"}}));
    MailClientChoice evolution;
    evolution.row = Client::evolution;
    EXPECT_EQ(evolution.environment(),
              (std::map<std::string, std::string>{{"QUILLARY_MAILCLIENT", "evolution"}}));
    MailClientChoice thunderbird;
    thunderbird.row = Client::thunderbird;
    thunderbird.profile = "/home/a/.thunderbird/x";
    thunderbird.applicationIni = "/usr/lib/thunderbird/application.ini";
    // Profile and application file each add a variable of their own beside the client's word.
    // Compare the missing profile above, where an empty path added none.
    EXPECT_EQ(thunderbird.environment(),
              (std::map<std::string, std::string>{
                  {"QUILLARY_MAILCLIENT", "thunderbird"},
                  {"QUILLARY_THUNDERBIRD_APPLICATION_INI", "/usr/lib/thunderbird/application.ini"},
                  {"QUILLARY_THUNDERBIRD_PROFILE", "/home/a/.thunderbird/x"}}));
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
