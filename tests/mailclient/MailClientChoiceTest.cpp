#include <gtest/gtest.h>

#include "mailclient/MailClientChoice.h"
#include "tests/support/TestSupport.h"

namespace quillary::thunderbird {
namespace {

using Client = MailClientChoice::Client;
using testing::TempDir;
using testing::writeFile;

TEST(MailClientChoice, AutoTakesThunderbirdWhenTheUserHasAProfile) {
    TempDir withProfile;
    std::filesystem::create_directories(withProfile / ".thunderbird" / "abc.default-esr");
    std::filesystem::create_directories(withProfile / ".thunderbird" / "def.work");
    writeFile(withProfile / ".thunderbird" / "profiles.ini",
              "[Install4F96D1932A9F858E]\nDefault=abc.default-esr\n"
              "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\n"
              "[Profile1]\nName=work\nIsRelative=1\nPath=def.work\n");
    TempDir without;
    TempDir withEvolution;
    writeFile(withEvolution / ".config" / "evolution" / "sources" / "id1.source",
              "[Data Source]\nDisplayName=a\n\n[Mail Identity]\nAddress=a@example.com\n");
    TempDir withBoth;
    std::filesystem::create_directories(withBoth / ".thunderbird" / "abc.default-esr");
    writeFile(withBoth / ".thunderbird" / "profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default-esr\n");
    writeFile(withBoth / ".config" / "evolution" / "sources" / "id1.source",
              "[Mail Identity]\nAddress=a@example.com\n");
    TempDir evolutionWithoutIdentity;
    writeFile(evolutionWithoutIdentity / ".config" / "evolution" / "sources" / "acc.source",
              "[Mail Account]\nBackendName=none\n");
    testing::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    const auto defaultProfile = withProfile / ".thunderbird" / "abc.default-esr";
    const auto work = withProfile / ".thunderbird" / "def.work";

    struct Case {
        const char* what;
        const TempDir& home;
        const char* mailClient;
        std::string profile;
        Client client;
        std::filesystem::path folder;
    };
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
        {"auto with Evolution's identities", withEvolution, "auto", "", Client::evolution, {}},
        {"Evolution sources without an identity",
         evolutionWithoutIdentity,
         "auto",
         "",
         Client::sandbox,
         {}},
        {"evolution asked for", without, "Evolution", "", Client::evolution, {}},
        {"auto with both keeps Thunderbird", withBoth, "auto", "", Client::thunderbird,
         withBoth / ".thunderbird" / "abc.default-esr"},
        {"evolution asked for beside Thunderbird",
         withBoth,
         "evolution",
         "",
         Client::evolution,
         {}},
        {"sandbox wins over Evolution", withEvolution, "sandbox", "", Client::sandbox, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto choice = MailClientChoice::resolve(c.mailClient, c.profile, c.home.path());
        EXPECT_EQ(choice.client, c.client);
        EXPECT_EQ(choice.profile, c.folder);
        EXPECT_EQ(choice.problem, "");
    }

    EXPECT_TRUE(MailClientChoice::bothClientsFound("", withBoth.path()));
    EXPECT_FALSE(MailClientChoice::bothClientsFound("", withEvolution.path()));
    EXPECT_TRUE(MailClientChoice::bothClientsFound("work", withEvolution.path()));
    EXPECT_FALSE(MailClientChoice::bothClientsFound("", withProfile.path()));

    const auto missing = MailClientChoice::resolve("thunderbird", "", without.path());
    EXPECT_EQ(missing.client, Client::thunderbird) << "asked for, so no quiet fallback";
    EXPECT_EQ(missing.profile, std::filesystem::path());
    EXPECT_NE(missing.problem.find("profiles.ini"), std::string::npos) << missing.problem;
}

TEST(MailClientChoice, TellsTheScriptObjectItsStore) {
    MailClientChoice sandbox;
    EXPECT_EQ(sandbox.environment(),
              (std::map<std::string, std::string>{{"QUILLARY_MAILCLIENT", "sandbox"}}));
    MailClientChoice evolution{MailClientChoice::Client::evolution, {}, {}};
    EXPECT_EQ(evolution.environment(),
              (std::map<std::string, std::string>{{"QUILLARY_MAILCLIENT", "evolution"}}));
    MailClientChoice thunderbird{MailClientChoice::Client::thunderbird, "/home/a/.thunderbird/x",
                                 ""};
    EXPECT_EQ(thunderbird.environment(),
              (std::map<std::string, std::string>{
                  {"QUILLARY_MAILCLIENT", "thunderbird"},
                  {"QUILLARY_THUNDERBIRD_PROFILE", "/home/a/.thunderbird/x"}}));
}

}  // namespace
}  // namespace quillary::thunderbird
