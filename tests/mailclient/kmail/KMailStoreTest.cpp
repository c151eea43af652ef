// The KMail store on a real identities file: what it writes into the identities, what it keeps
// and gives back, and how it tells a running KMail (a listener on a private session bus).

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mailclient/kmail/KConfigLock.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/KMailStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::kmail {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::readFile;
using testing::writeFile;

constexpr std::string_view kNew = "Default New Email Signature";
constexpr std::string_view kReply = "Default Reply Forward Email Signature";

// Two identities of the user's address (one with the user's own plain signature, one with a
// file signature), one of another address, and what KMail and the user keep besides.
constexpr std::string_view kIdentities =
    "[General]\n"
    "Default Identity=100\n"
    "\n"
    "[Identity #0]\n"
    "Email Address=ann@example.com\n"
    "Identity=Ann\n"
    "Inline Signature=\\sAnn\\n-- her own\n"
    "Signature Type=inline\n"
    "X-Unknown=kept\n"
    "uoid=100\n"
    "\n"
    "[Identity #1]\n"
    "Email Address=ANN@example.COM\n"
    "Identity=Ann (list)\n"
    "Signature File=/home/ann/.sig\n"
    "Signature Type=file\n"
    "uoid=200\n"
    "\n"
    "[Identity #2]\n"
    "Email Address=bob@example.com\n"
    "Identity=Bob\n"
    "uoid=300\n";

class KMailStoreTest : public ::testing::Test {
  protected:
    KMailStoreTest() { writeFile(file(), kIdentities); }

    std::filesystem::path file() const { return config_ / "emailidentities"; }
    common::IniFile identities() const { return parseKConfig(readFile(file())); }
    std::optional<std::string> key(std::string_view group, std::string_view name) const {
        return identities().value(group, name);
    }
    // Sets a key of the identities file as KMail's identity dialog would.
    void setKey(std::string_view group, std::string_view name, std::string_view value) {
        common::IniFile edited = identities();
        edited.set(group, name, value);
        writeFile(file(), edited.text());
    }
    std::unique_ptr<KMailStore> store() {
        return std::make_unique<KMailStore>(
            config_.path(), config_ / "cache",
            [this](std::string_view line) { notes_.emplace_back(line); });
    }
    void give(KMailStore& kmail, std::string_view content) {
        ASSERT_TRUE(kmail.createSignature(kNew, content));
        ASSERT_TRUE(kmail.applyDefaults("ann@example.com", kNew, std::nullopt));
    }

    testing::ScopedEnv noBus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    testing::ScopedEnv noRuntime_{"XDG_RUNTIME_DIR", std::nullopt};
    testing::TempDir config_;
    testing::ScopedEnv noSystemConfig_{"XDG_CONFIG_DIRS", (config_ / "xdg").string()};
    std::vector<std::string> notes_;
};

TEST_F(KMailStoreTest, GivesEveryIdentityOfTheAddressAnInlineHtmlSignature) {
    auto kmail = store();
    EXPECT_EQ(kmail->defaultAccount(), "ann@example.com");
    const std::string html =
        "<p> Ann =\n[Team] \\ Gr\xc3\xbc\xc3\x9f"
        "e</p> ";
    give(*kmail, html);
    for (const char* group : {"Identity #0", "Identity #1"}) {
        EXPECT_EQ(key(group, "Signature Type"), "inline") << group;
        EXPECT_EQ(key(group, "Inline Signature"), html) << group;
        EXPECT_EQ(key(group, "Inlined Html"), "true") << group;
        EXPECT_EQ(key(group, "Signature Enabled"), "true") << group;
    }
    // Everything else as it was, byte for byte.
    common::IniFile expected = parseKConfig(kIdentities);
    for (const char* group : {"Identity #0", "Identity #1"}) {
        expected.set(group, "Inline Signature", html);
        expected.set(group, "Signature Type", "inline");
        expected.set(group, "Inlined Html", "true");
        expected.set(group, "Signature Enabled", "true");
    }
    EXPECT_EQ(readFile(file()), expected.text());
    EXPECT_THAT(notes_, ElementsAre(HasSubstr("no session bus to tell KMail")));
    EXPECT_FALSE(std::filesystem::exists(config_ / "emailidentities.lock"));

    // The same again writes nothing and tells nobody.
    notes_.clear();
    const auto before = std::filesystem::last_write_time(file());
    give(*kmail, html);
    EXPECT_EQ(std::filesystem::last_write_time(file()), before);
    EXPECT_THAT(notes_, IsEmpty());
}

TEST_F(KMailStoreTest, LettingGoGivesTheUsersOwnKeysBack) {
    auto kmail = store();
    give(*kmail, "<b>first</b>");
    give(*kmail, "<b>second</b>");  // a later content does not become the user's own
    // The user gave the list identity a signature of their own in KMail meanwhile.
    common::IniFile edited = identities();
    edited.set("Identity #1", "Inline Signature", "mine now");
    edited.set("Identity #1", "Inlined Html", "false");
    writeFile(file(), edited.text());

    ASSERT_TRUE(kmail->applyDefaults("ann@example.com", "", std::nullopt));
    EXPECT_EQ(readFile(file()).substr(0, readFile(file()).find("[Identity #1]")),
              std::string(kIdentities).substr(0, std::string(kIdentities).find("[Identity #1]")));
    EXPECT_EQ(key("Identity #1", "Inline Signature"), "mine now");
    EXPECT_EQ(key("Identity #1", "Inlined Html"), "false");
    // Nothing of the agent's is left behind but its signature.
    EXPECT_TRUE(std::filesystem::exists(kmail->agentFolder() / "Signatures"));
    EXPECT_FALSE(std::filesystem::exists(kmail->agentFolder() / "Identities"));

    // Taken over again and let go of with everything: each identity gets what it had at the
    // take-over, without keys it did not have.
    give(*kmail, "<b>third</b>");
    ASSERT_TRUE(kmail->deleteSignatures());
    EXPECT_EQ(key("Identity #0", "Inline Signature"), " Ann\n-- her own");
    EXPECT_EQ(key("Identity #0", "Inlined Html"), std::nullopt);
    EXPECT_EQ(key("Identity #0", "Signature Enabled"), std::nullopt);
    EXPECT_EQ(key("Identity #1", "Inline Signature"), "mine now");
    EXPECT_EQ(key("Identity #1", "Inlined Html"), "false");
    EXPECT_EQ(key("Identity #1", "Signature File"), "/home/ann/.sig");
    EXPECT_FALSE(std::filesystem::exists(config_ / "Corvane Quillary Agent"));
}

// Each identity let go of was looked for among all and its record group removed among all: 86 s
// for 30000 identities of the address, growing with the square.
TEST_F(KMailStoreTest, ManyIdentitiesAreTakenOverAndLetGoOfInLinearTime) {
    constexpr int kIdentities = 20'000;
    std::string text;
    for (int i = 0; i < kIdentities; ++i)
        text += "[Identity #" + std::to_string(i) +
                "]\nEmail Address=ann@example.com\nuoid=" + std::to_string(i) +
                "\nInline Signature=own " + std::to_string(i) + "\n\n";
    writeFile(file(), text);
    const auto start = std::chrono::steady_clock::now();
    auto kmail = store();
    give(*kmail, "<b>agent's</b>");
    EXPECT_EQ(key("Identity #19999", "Inline Signature"), "<b>agent's</b>");
    ASSERT_TRUE(kmail->deleteSignatures());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(key("Identity #19999", "Inline Signature"), "own 19999");
}

TEST_F(KMailStoreTest, IdentitiesWhoseUoidCannotNameThemEachGetTheirOwnKeysBack) {
    // A group copied by hand shares its uoid; a uoid with a line break is no group name.
    for (const std::string_view uoids : {"uoid=100\nuoid=100", "uoid=1\\n[2]\nuoid=\\n"}) {
        const auto second = uoids.find('\n');
        writeFile(file(),
                  "[Identity #0]\nEmail Address=ann@example.com\nInline Signature=first own\n"
                  "Signature Type=inline\n" +
                      std::string(uoids.substr(0, second)) +
                      "\n\n[Identity #1]\nEmail Address=ann@example.com\nSignature "
                      "File=/home/ann/.sig\nSignature Type=file\n" +
                      std::string(uoids.substr(second + 1)) + "\n");
        const std::string before = readFile(file());
        auto kmail = store();
        give(*kmail, "<b>agent's</b>");
        EXPECT_EQ(key("Identity #1", "Inline Signature"), "<b>agent's</b>") << uoids;
        ASSERT_TRUE(kmail->deleteSignatures());
        EXPECT_EQ(key("Identity #0", "Inline Signature"), "first own") << uoids;
        EXPECT_EQ(key("Identity #1", "Signature Type"), "file") << uoids;
        EXPECT_EQ(key("Identity #1", "Inline Signature"), std::nullopt) << uoids;
        EXPECT_EQ(readFile(file()), before) << uoids;
    }
}

TEST_F(KMailStoreTest, ReplacedContentReachesTheIdentitiesThatHaveIt) {
    auto kmail = store();
    give(*kmail, "<b>old</b>");
    ASSERT_TRUE(kmail->createSignature("Other", "<i>other</i>"));
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>old</b>");
    ASSERT_TRUE(kmail->createSignature(kNew, "<b>new</b>"));
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>new</b>");
    EXPECT_EQ(key("Identity #1", "Inline Signature"), "<b>new</b>");
    EXPECT_EQ(key("Identity #2", "Inline Signature"), std::nullopt);
    // Deleting the named signature leaves the identities theirs: KMail holds them inline.
    ASSERT_TRUE(kmail->deleteSignature(kNew));
    EXPECT_EQ(kmail->signature(kNew).value(), std::nullopt);
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>new</b>");
    auto digests = kmail->signatureDigests();
    ASSERT_TRUE(digests);
    ASSERT_EQ(digests->size(), 1u);
    EXPECT_EQ((*digests)[0].name, "Other");
}

TEST_F(KMailStoreTest, WarnsWhereKMailHasNoPlaceForTheReplySignature) {
    auto kmail = store();
    ASSERT_TRUE(kmail->createSignature(kReply, "<b>reply</b>"));
    ASSERT_TRUE(kmail->applyDefaults("ann@example.com", std::nullopt, kReply));
    EXPECT_THAT(notes_, ElementsAre(HasSubstr("has no signature for new messages from the agent, "
                                              "so its replies and forwards do not get")));
    notes_.clear();
    ASSERT_TRUE(kmail->createSignature(kNew, "<b>new</b>"));
    ASSERT_TRUE(kmail->applyDefaults("ann@example.com", kNew, kReply));
    EXPECT_THAT(notes_, ElementsAre(HasSubstr("no session bus"),
                                    "Warning: KMail has one signature per identity: replies and "
                                    "forwards from ann@example.com get Default New Email "
                                    "Signature instead of Default Reply Forward Email Signature"));
    notes_.clear();
    ASSERT_TRUE(kmail->applyDefaults("ann@example.com", std::nullopt, ""));
    EXPECT_THAT(notes_, ElementsAre(HasSubstr("get Default New Email Signature too, since KMail's "
                                              "only rule against signatures on replies is for "
                                              "every identity")));
    // The same content under both names loses nothing.
    notes_.clear();
    ASSERT_TRUE(kmail->createSignature(kReply, "<b>new</b>"));
    ASSERT_TRUE(kmail->applyDefaults("ann@example.com", kNew, kReply));
    EXPECT_THAT(notes_, IsEmpty());
    // KMail's reply rule is never touched.
    EXPECT_FALSE(std::filesystem::exists(config_ / "kmail2rc"));
}

TEST_F(KMailStoreTest, FailsWithoutAnIdentityAndChangesNothing) {
    auto kmail = store();
    ASSERT_TRUE(kmail->createSignature(kNew, "<b>x</b>"));
    // No identity of the fetched address: nothing changes, and the log names the address.
    ASSERT_TRUE(kmail->applyDefaults("carl@example.com", kNew, kReply));
    EXPECT_THAT(notes_, ElementsAre("Warning: no KMail identity in " + file().string() +
                                    " has the address carl@example.com: no identity's "
                                    "signature is changed"));
    EXPECT_FALSE(std::filesystem::exists(kmail->agentFolder() / "Identities"));
    auto missing = kmail->applyDefaults("ann@example.com", "No Such", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().describe(), HasSubstr("no signature \"No Such\""));
    EXPECT_EQ(readFile(file()), kIdentities);
    std::filesystem::remove(file());
    auto noFile = kmail->applyDefaults("ann@example.com", kNew, std::nullopt);
    ASSERT_FALSE(noFile);
    EXPECT_THAT(noFile.error().describe(), HasSubstr("KMail has no identities"));
    EXPECT_EQ(kmail->defaultAccount(), "");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(KMailStoreTest, AnIdentityDeletedInKMailIsLetGo) {
    auto kmail = store();
    give(*kmail, "<b>x</b>");
    const auto record = [&] { return readFile(kmail->agentFolder() / "Identities"); };
    ASSERT_THAT(record(), HasSubstr("[200]"));
    common::IniFile edited = identities();
    edited.removeGroup("Identity #1");
    writeFile(file(), edited.text());
    ASSERT_TRUE(kmail->createSignature(kNew, "<b>y</b>"));
    EXPECT_THAT(record(), Not(HasSubstr("[200]")));
    EXPECT_THAT(record(), HasSubstr("[100]"));
    // The last one gone too: an update finds no identity and keeps no record of any.
    edited.removeGroup("Identity #0");
    writeFile(file(), edited.text());
    ASSERT_TRUE(kmail->applyDefaults("ann@example.com", kNew, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(kmail->agentFolder() / "Identities"));
    ASSERT_TRUE(kmail->deleteSignatures());
    EXPECT_FALSE(std::filesystem::exists(config_ / "Corvane Quillary Agent"));
    EXPECT_EQ(readFile(file()), edited.text());
}

TEST_F(KMailStoreTest, AnIdentityGivenAnotherAddressInKMailIsLetGoAtTheNextChange) {
    auto kmail = store();
    give(*kmail, "<b>x</b>");
    const auto record = [&] { return readFile(kmail->agentFolder() / "Identities"); };
    // Another case is the same address; another address gets the list identity its own back.
    setKey("Identity #0", "Email Address", "Ann@Example.com");
    setKey("Identity #1", "Email Address", "list@example.com");
    ASSERT_TRUE(kmail->createSignature(kNew, "<b>x</b>"));
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>x</b>");
    EXPECT_EQ(key("Identity #1", "Signature Type"), "file");
    EXPECT_EQ(key("Identity #1", "Signature File"), "/home/ann/.sig");
    EXPECT_EQ(key("Identity #1", "Inline Signature"), std::nullopt);
    EXPECT_EQ(key("Identity #1", "Inlined Html"), std::nullopt);
    EXPECT_THAT(record(), AllOf(HasSubstr("[100]"), Not(HasSubstr("[200]"))));

    // An earlier version's record, without the address: the identity's address at the next
    // change is the one it was set for.
    std::string older = record();
    older.erase(older.find("Address="),
                older.find('\n', older.find("Address=")) + 1 - older.find("Address="));
    ASSERT_THAT(older, Not(HasSubstr("Address=")));
    writeFile(kmail->agentFolder() / "Identities", older);
    setKey("Identity #0", "Email Address", "ann@new.example");
    ASSERT_TRUE(kmail->createSignature("Other", "<i>o</i>"));
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>x</b>");
    EXPECT_THAT(record(), HasSubstr("Address=ann@new.example"));

    // Moved again after the user wrote a signature of their own in KMail: theirs stays.
    setKey("Identity #0", "Inline Signature", "mine");
    setKey("Identity #0", "Email Address", "ann@third.example");
    ASSERT_TRUE(kmail->applyDefaults("ann@new.example", kNew, std::nullopt));
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "mine");
    EXPECT_EQ(key("Identity #0", "Inlined Html"), "true");
    EXPECT_FALSE(std::filesystem::exists(kmail->agentFolder() / "Identities"));
}

TEST_F(KMailStoreTest, NewContentLeavesAnIdentityTheUserGaveAnotherSignature) {
    auto kmail = store();
    give(*kmail, "<b>old</b>");
    setKey("Identity #1", "Inline Signature", "mine");
    ASSERT_TRUE(kmail->createSignature(kNew, "<b>new</b>"));
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>new</b>");
    EXPECT_EQ(key("Identity #1", "Inline Signature"), "mine");
    // Let go of, it keeps the user's choice; the other gets its own back.
    ASSERT_TRUE(kmail->deleteSignatures());
    EXPECT_EQ(key("Identity #1", "Inline Signature"), "mine");
    EXPECT_EQ(key("Identity #0", "Inline Signature"), " Ann\n-- her own");
}

// The user's own signature of every kind, written by hand (blanks around "=", escapes KConfig
// would not write, CR LF line ends, no line end at the end), comes back byte for byte.
TEST_F(KMailStoreTest, GivesTheUsersOwnLinesBackByteForByte) {
    const std::string own =
        "[General]\r\nDefault Identity=100\r\n\r\n"
        "[Identity #0]\r\nEmail Address=ann@example.com\r\nInline Signature = \\x41nn\\s\r\n"
        "Inlined Html=false\r\nSignature Type  =inline\r\nuoid=100\r\n\r\n"
        "[Identity #1]\r\nEmail Address=Ann@Example.com\r\nSignature Type=file\r\n"
        "Signature File=/home/ann/sig.txt\r\nuoid=200\r\n\r\n"
        "[Identity #2]\r\nEmail Address=ANN@example.com\r\nSignature Type=command\r\n"
        "Signature Command=fortune -s\r\nSignature Enabled=true\r\nuoid=300\r\n\r\n"
        "[Identity #3]\r\nEmail Address=ann@EXAMPLE.com\r\nSignature Type=disabled\r\n"
        "Inline Signature=old\r\nSignature Enabled=false\r\nuoid=400\r\n\r\n"
        "[Identity #4]\r\nEmail Address=bob@example.com\r\nX-Other=kept  \r\nuoid=500";
    writeFile(file(), own);
    auto kmail = store();
    give(*kmail, "<b>x</b>");
    for (const char* group : {"Identity #0", "Identity #1", "Identity #2", "Identity #3"})
        EXPECT_EQ(key(group, "Inline Signature"), "<b>x</b>") << group;
    // Lines the agent does not own keep their line ends, and the last line stays without one.
    const std::string given = readFile(file());
    EXPECT_THAT(given, HasSubstr("Signature File=/home/ann/sig.txt\r\n"));
    EXPECT_TRUE(given.ends_with("X-Other=kept  \r\nuoid=500")) << given;
    ASSERT_TRUE(kmail->deleteSignatures());
    EXPECT_EQ(readFile(file()), own);
}

// KConfig's administrator lock ("[$i]" on a key, its group or its whole file, in the user's
// file or a system one): KMail would keep the locked value, so the change fails and names it.
TEST_F(KMailStoreTest, FailsWhereAnAdministratorLockedTheSignature) {
    struct Case {
        std::string_view system;  // $XDG_CONFIG_DIRS/emailidentities
        std::string_view user;    // what replaces a line of the user's file
        std::string_view with;
        std::string_view named;  // in the error, else success
    };
    const Case cases[] = {
        {"", "Signature Type=file\n", "Signature Type[$i]=file\n",
         "Signature Type of KMail's identity \"Ann (list)\" is locked to \"file\" in "},
        {"", "[Identity #0]\n", "[Identity #0][$i]\n", " of KMail's identity \"Ann\" is locked "},
        {"", "[General]\n", "[$i]\n[General]\n", " of KMail's identity \"Ann\" is locked "},
        {"[Identity #1]\nInline Signature[$i]=\n", "", "",
         "Inline Signature of KMail's identity \"Ann (list)\" is locked to \"\" in "},
        {"[Identity #0][$i]\n", "", "",
         "Inline Signature of KMail's identity \"Ann\" is locked without a value in "},
        {"[$i]\n[General]\nx=y\n", "", "", " is locked "},
        // Locked to what the agent writes: nothing is lost.
        {"[Identity #0]\nSignature Type[$i]=inline\n[Identity #1]\nSignature Enabled[$ie]=true\n",
         "", "", ""},
    };
    testing::ScopedEnv system("XDG_CONFIG_DIRS", (config_ / "nothing:" / "xdg").string() + ":" +
                                                     (config_ / "xdg").string());
    for (const Case& c : cases) {
        std::string user(kIdentities);
        if (!c.user.empty()) user.replace(user.find(c.user), c.user.size(), c.with);
        writeFile(file(), user);
        std::filesystem::remove(config_ / "xdg" / "emailidentities");
        if (!c.system.empty()) writeFile(config_ / "xdg" / "emailidentities", c.system);
        auto kmail = store();
        ASSERT_TRUE(kmail->createSignature(kNew, "<b>x</b>"));
        auto applied = kmail->applyDefaults("ann@example.com", kNew, std::nullopt);
        if (c.named.empty()) {
            EXPECT_TRUE(applied) << applied.error().describe();
            ASSERT_TRUE(kmail->deleteSignatures());
            continue;
        }
        ASSERT_FALSE(applied) << c.with << c.system;
        EXPECT_THAT(applied.error().describe(),
                    AllOf(HasSubstr(c.named), HasSubstr("cannot be set")));
        EXPECT_EQ(readFile(file()), user) << c.with << c.system;
        EXPECT_FALSE(std::filesystem::exists(kmail->agentFolder() / "Identities"));
        ASSERT_TRUE(kmail->deleteSignatures());
    }
    // A lock put in after the agent applied fails the change that writes new content.
    writeFile(file(), kIdentities);
    std::filesystem::remove(config_ / "xdg" / "emailidentities");
    auto kmail = store();
    give(*kmail, "<b>x</b>");
    writeFile(config_ / "xdg" / "emailidentities", "[Identity #1][$i]\n");
    const std::string before = readFile(file());
    auto replaced = kmail->createSignature(kNew, "<b>y</b>");
    ASSERT_FALSE(replaced);
    EXPECT_THAT(replaced.error().describe(),
                HasSubstr("Inline Signature of KMail's identity \"Ann (list)\""));
    EXPECT_EQ(readFile(file()), before);
    // Given another address, that identity is let go of all the same.
    writeFile(config_ / "xdg" / "emailidentities", "[Identity #1]\nInline Signature[$i]=theirs\n");
    setKey("Identity #1", "Email Address", "list@example.com");
    ASSERT_TRUE(kmail->createSignature(kNew, "<b>y</b>"));
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>y</b>");
    EXPECT_EQ(key("Identity #1", "Signature Type"), "file");
    EXPECT_EQ(key("Identity #1", "Inline Signature"), std::nullopt);
}

TEST_F(KMailStoreTest, WaitsForKConfigsLockAndReadsTheFileAfresh) {
    auto kmail = store();
    auto held = std::make_unique<KConfigLock>(std::move(*KConfigLock::acquire(file())));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // KMail wrote meanwhile: the store reads the file afresh under the lock.
        common::IniFile changed = identities();
        changed.set("Identity #2", "Written", "by KMail");
        writeFile(file(), changed.text());
        held.reset();
    });
    const auto started = std::chrono::steady_clock::now();
    give(*kmail, "<b>x</b>");
    release.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    EXPECT_EQ(key("Identity #2", "Written"), "by KMail");
    EXPECT_EQ(key("Identity #0", "Inline Signature"), "<b>x</b>");
}

// A session bus of the test's own, and a listener on it.
TEST(KMailStoreSignal, ARunningKMailIsToldOnTheSessionBus) {
    testing::TempDir folder;
    const auto addressFile = folder / "address";
    testing::ChildProcess daemon("/usr/bin/dbus-daemon",
                                 {"--session", "--nofork", "--print-address=1"}, {}, addressFile,
                                 folder / "daemon.err");
    ASSERT_TRUE(
        testing::eventually([&] { return readFile(addressFile).find('\n') != std::string::npos; }));
    std::string address = readFile(addressFile);
    address.pop_back();
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);

    GError* error = nullptr;
    GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(listener, nullptr) << error->message;
    std::vector<std::string> heard;
    // As KIdentityManagement listens: the interface and member, from any sender and path.
    const guint subscription = g_dbus_connection_signal_subscribe(
        listener, nullptr, "org.kde.pim.IdentityManager", "identitiesChanged", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            const gchar* argument = nullptr;
            g_variant_get(parameters, "(&s)", &argument);
            static_cast<std::vector<std::string>*>(data)->push_back(std::string(path) + " " +
                                                                    argument);
        },
        &heard, nullptr);
    // The match rule is in place before the store speaks.
    g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);

    writeFile(folder / "config" / "emailidentities", kIdentities);
    std::vector<std::string> notes;
    KMailStore kmail(folder / "config", folder / "cache",
                     [&](std::string_view line) { notes.emplace_back(line); });
    ASSERT_TRUE(kmail.createSignature(kNew, "<b>x</b>"));
    ASSERT_TRUE(kmail.applyDefaults("ann@example.com", kNew, std::nullopt));
    EXPECT_THAT(notes, IsEmpty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.empty() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) ||
            (std::this_thread::sleep_for(std::chrono::milliseconds(5)), true);
    EXPECT_THAT(heard, ElementsAre("/QuillaryAgent quillary-agent"));
    g_dbus_connection_signal_unsubscribe(listener, subscription);
    g_dbus_connection_close_sync(listener, nullptr, nullptr);
    g_object_unref(listener);
    daemon.signal(SIGTERM);
    daemon.wait(std::chrono::seconds(5));
}

}  // namespace
}  // namespace quillary::mailclient::kmail
