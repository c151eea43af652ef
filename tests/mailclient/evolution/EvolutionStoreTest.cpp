// The Evolution store on the files a registry reads at its start: a session without a bus, as a
// headless agent has. GSettings keeps its keys in a key file under this binary's own HOME.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "mailclient/common/IniFile.h"
#include "mailclient/evolution/AgentRecord.h"
#include "mailclient/evolution/EvolutionSettings.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "tests/mailclient/evolution/NoBusSession.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::evolution {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::readFile;
using testing::writeFile;

constexpr std::string_view kNew = "Default New Email Signature";
constexpr std::string_view kReply = "Default Reply Forward Email Signature";
const std::string kOwnSignature = "0f1e2d3c4b5a";  // the user's own, made in Evolution

const auto* const kSession = ::testing::AddGlobalTestEnvironment(new testing::NoBusSession);

void setDefaultAccount(const char* uid) {
    GSettings* settings = g_settings_new("org.gnome.Evolution.DefaultSources");
    g_settings_set_string(settings, "default-mail-account", uid);
    g_settings_sync();
    g_object_unref(settings);
}

bool replySwitch() {
    return EvolutionSettings::flag(EvolutionSettings::kMailSchema,
                                   EvolutionSettings::kSignatureInNewOnly)
        .value();
}

class EvolutionStoreTest : public ::testing::Test {
  protected:
    EvolutionStoreTest() {
        // Two accounts, the user's address on the second; a third identity with the user's own
        // signature, which the agent must never touch.
        account("acc1", "id1", "alice@one.example", "none");
        account("acc2", "id2", "Alice@Two.Example", kOwnSignature);
        account("acc3", "id3", "bob@three.example", kOwnSignature);
        writeFile(sources() / (kOwnSignature + ".source"),
                  "[Data Source]\nDisplayName=Mine\nEnabled=true\nParent=\n\n"
                  "[Mail Signature]\nMimeType=text/html\n");
        writeFile(config / "signatures" / kOwnSignature, "<i>my own</i>");
        EXPECT_TRUE(EvolutionSettings::setFlag(EvolutionSettings::kMailSchema,
                                               EvolutionSettings::kSignatureInNewOnly, false));
    }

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
    std::string signatureOf(const std::string& identity) const {
        auto keys = common::IniFile::load(sources() / (identity + ".source"),
                                          common::IniFile::Dialect::keyFile);
        return keys ? keys->value("Mail Identity", "SignatureUid").value_or("?") : "unreadable";
    }
    std::filesystem::path sourceOf(std::string_view name) const {
        return sources() / (EvolutionStore::signatureUid(name) + ".source");
    }
    std::filesystem::path contentOf(std::string_view name) const {
        return config / "signatures" / EvolutionStore::signatureUid(name);
    }
    void ok(const platform::Result<void>& done) { ASSERT_TRUE(done) << done.error().describe(); }

    testing::TempDir folder;
    std::filesystem::path config = folder / "evolution";
    std::vector<std::string> notes;
    EvolutionStore store{config, [this](std::string_view line) { notes.emplace_back(line); }};
};

TEST_F(EvolutionStoreTest, SignaturesAreSourcesOfTheAgentWithIdentifiersFromTheirNames) {
    EXPECT_EQ(EvolutionStore::signatureUid(kNew), EvolutionStore::signatureUid(std::string(kNew)));
    EXPECT_NE(EvolutionStore::signatureUid(kNew), EvolutionStore::signatureUid(kReply));
    EXPECT_TRUE(EvolutionStore::signatureUid("../x").starts_with("corvane-quillary-"));
    EXPECT_EQ(EvolutionStore::signatureUid("../x").find('/'), std::string::npos);

    ok(store.createSignature("Sales", "<b>Sales</b>\n\xE2\x82\xAC"));
    auto keys = common::IniFile::load(sourceOf("Sales"), common::IniFile::Dialect::keyFile);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->value("Data Source", "DisplayName"), "Sales");
    EXPECT_EQ(keys->value("Mail Signature", "MimeType"), "text/html");
    EXPECT_EQ(readFile(contentOf("Sales")), "<b>Sales</b>\n\xE2\x82\xAC");
    EXPECT_EQ(store.signature("Sales").value(), "<b>Sales</b>\n\xE2\x82\xAC");
    EXPECT_EQ(store.signature("Mine").value(), std::nullopt) << "a user's name is not the agent's";

    // The same content again writes nothing; new content replaces it under the same source.
    const auto written = std::filesystem::last_write_time(contentOf("Sales"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok(store.createSignature("Sales", "<b>Sales</b>\n\xE2\x82\xAC"));
    EXPECT_EQ(std::filesystem::last_write_time(contentOf("Sales")), written);
    ok(store.createSignature("Sales", "<b>Sales 2</b>"));
    EXPECT_EQ(readFile(contentOf("Sales")), "<b>Sales 2</b>");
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
    const std::string ownThird = readFile(sources() / "id3.source");
    ok(store.createSignature(kNew, "<b>New</b>"));
    ok(store.createSignature(kReply, "<b>Reply</b>"));
    // The data server's default account names the identity; without one, the first by name.
    setDefaultAccount("acc3");
    EXPECT_EQ(store.defaultAccount().value(), "bob@three.example");
    setDefaultAccount("");
    EXPECT_EQ(store.defaultAccount().value(), "Alice@Two.Example");

    ok(store.applyDefaults("alice@two.example", kNew, kReply));
    EXPECT_EQ(signatureOf("id2"), EvolutionStore::signatureUid(kNew));
    EXPECT_EQ(signatureOf("id1"), "none");
    EXPECT_EQ(readFile(sources() / "id3.source"), ownThird);
    EXPECT_THAT(readFile(sources() / "id2.source"), HasSubstr("# the user's note"));
    EXPECT_FALSE(replySwitch());
    EXPECT_THAT(notes, ElementsAre(HasSubstr("Evolution composes in plain text"),
                                   "Warning: Evolution has one signature per identity: replies "
                                   "and forwards from alice@two.example get Default New Email "
                                   "Signature instead of Default Reply Forward Email Signature"));

    // None for replies is Evolution's switch; the plain-text warning is given once.
    notes.clear();
    ok(store.applyDefaults("ALICE@TWO.EXAMPLE", std::nullopt, ""));
    EXPECT_TRUE(replySwitch());
    EXPECT_THAT(notes, IsEmpty());
    ok(store.applyDefaults("alice@two.example", std::nullopt, kNew));
    EXPECT_FALSE(replySwitch());
    EXPECT_THAT(notes, IsEmpty()) << "the same signature for replies needs no warning";
    ok(store.applyDefaults("alice@two.example", std::nullopt, ""));

    // Letting go gives the identity and the switch their own values back.
    ok(store.deleteSignatures());
    EXPECT_EQ(signatureOf("id2"), kOwnSignature);
    EXPECT_FALSE(replySwitch());
    EXPECT_FALSE(std::filesystem::exists(sourceOf(kNew)));
    EXPECT_FALSE(std::filesystem::exists(contentOf(kReply)));
    EXPECT_TRUE(std::filesystem::exists(sources() / (kOwnSignature + ".source")));
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Identities.ini"));
    EXPECT_EQ(readFile(sources() / "id3.source"), ownThird);
}

TEST_F(EvolutionStoreTest, EachWayOfLettingGoRestoresTheIdentity) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ok(store.createSignature(kNew, "<b>New</b>"));
        ok(store.applyDefaults("alice@two.example", kNew, ""));
        ok(store.applyDefaults("alice@two.example", kNew, ""));  // a second take keeps the own one
        ASSERT_EQ(signatureOf("id2"), EvolutionStore::signatureUid(kNew));
        ASSERT_TRUE(replySwitch());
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
    keys->set("Mail Identity", "SignatureUid", "chosen-later");
    ok(keys->write(sources() / "id2.source"));
    ok(store.deleteSignatures());
    EXPECT_EQ(signatureOf("id2"), "chosen-later");
    EXPECT_FALSE(std::filesystem::exists(store.agentFolder() / "Identities.ini"));
}

TEST_F(EvolutionStoreTest, RefusesWhatItCannotDo) {
    auto unknown = store.applyDefaults("nobody@example.com", kNew, kReply);
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().describe(), HasSubstr("no Evolution mail identity"));

    // Replies alone, without a signature for new messages from the agent, cannot have one.
    ok(store.applyDefaults("alice@one.example", std::nullopt, kReply));
    EXPECT_EQ(signatureOf("id1"), "none");
    EXPECT_THAT(notes, ElementsAre(HasSubstr("alice@one.example has no signature for new "
                                             "messages from the agent")));

    // A record the agent cannot read stops every change and stays as it is.
    writeFile(store.agentFolder() / "Identities.ini", "[Identity id2]\nNewMessage=\n");
    auto damaged = store.createSignature(kNew, "<b>New</b>");
    ASSERT_FALSE(damaged);
    EXPECT_THAT(damaged.error().describe(), HasSubstr("Identities.ini"));
    EXPECT_FALSE(std::filesystem::exists(contentOf(kNew)));
}

TEST_F(EvolutionStoreTest, NeverWritesTheFilesWhileARegistryRunsForThem) {
    // A process that looks like the user's registry, started for this configuration folder.
    const auto fake = folder / "evolution-source-registry";
    std::filesystem::copy_file("/bin/sleep", fake);
    const std::string home = (folder / "registry-home").string();
    std::filesystem::create_directories(home);
    const std::string xdg = folder.path().string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        ::execl(fake.c_str(), "evolution-source-registry", "30", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto refused = store.createSignature(kNew, "<b>New</b>");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().describe(), HasSubstr("no bus to reach it"));
    EXPECT_FALSE(std::filesystem::exists(sourceOf(kNew)));
    ok(store.createSignature(kNew, "<b>New</b>"));  // gone: the files are free again
}

TEST(AgentRecord, ReadsBackWhatItWritesAndRefusesADamagedOne) {
    AgentRecord record;
    record.ownSignatureInNewOnly = true;
    record.identities.emplace("id 2", AgentRecord::Identity{"none", "Default New Email Signature"});
    auto back = AgentRecord::parse(record.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ownSignatureInNewOnly, true);
    ASSERT_EQ(back->identities.size(), 1u);
    EXPECT_EQ(back->identities.at("id 2").ownSignatureUid, "none");
    EXPECT_EQ(back->identities.at("id 2").newMessage, "Default New Email Signature");
    for (const char* damaged : {"[Replies]\nOwnSignatureInNewOnly=maybe\n",
                                "[Identity x]\nOwnSignatureUid=none\n", "not a key file"})
        EXPECT_FALSE(AgentRecord::parse(damaged)) << damaged;
}

}  // namespace
}  // namespace quillary::mailclient::evolution
