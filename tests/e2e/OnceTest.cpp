// The built agent runs one update against the built development server, with the Linux script
// object keeping a sandbox mail store, all in a temporary HOME.

#include "tests/e2e/OnceFixture.h"
#include "tests/support/Slapd.h"

namespace quillary {
namespace {

// Checks what one --once run leaves in the mail store, the user defaults, the log and the server's
// reports, and which exit code it gives: 0 after a successful update, 1 when the server cannot be
// reached, 2 when nothing is assigned and 3 when no server address is configured. Most tests start
// the server, write its port into the settings, run the agent to its end and then read the files.
// Reports are awaited, not read at once, because the server stores them in its own time.
TEST_F(OnceTest, UpdatesTheMailStoreAndReportsToTheServer) {
    const int port = startServer();
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\n");
    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");

    auto all = signatures();
    EXPECT_TRUE(all.contains("Default New Email Signature"));
    EXPECT_TRUE(all.contains("Default Reply Forward Email Signature"));
    EXPECT_TRUE(all.contains("Alice Sales"));
    ASSERT_TRUE(all.contains("Alice Banner"));
    EXPECT_GT(all.at("Alice Banner").size(), 100'000u) << "the embedded image arrives";
    EXPECT_TRUE(all.contains("Private")) << "other signatures stay";
    // Arrays compare in order, so this also fixes the order of the names. The two default
    // signatures are in the mail store but not in this list.
    EXPECT_EQ(storedNames(), PlistValue(PlistValue::Array{"Alice Banner", "Alice Sales"}));

    auto seen = messages();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Exiting");
    EXPECT_TRUE(logged("Update signatures: using default account: alice@example.com"));
    EXPECT_TRUE(logged("Outlook 16.80 is installed"));
    EXPECT_TRUE(logged("Submitting deployment log"));
    EXPECT_TRUE(logged("Successfully sent query to: 127.0.0.1"));

    // Must be an ASSERT, since the next line takes element 0 and needs at least one report to be
    // there.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }));
    const std::string report = storedReports()[0];
    EXPECT_NE(report.find("<Result>Success</Result>"), std::string::npos);
    EXPECT_NE(report.find("alice-deployment-1<DeploymentInformation>"), std::string::npos);
    EXPECT_NE(report.find("Created signature Alice Sales successfully"), std::string::npos);

    // The server drops a signature: the next update removes it from the mail store.
    auto assignment = readFile(data / "alice@example.com" / "assignment.xml");
    auto sales = assignment.find("<Template><Id>3</Id>");
    ASSERT_NE(sales, std::string::npos);
    // Cuts from the opening tag through the closing one, whose "</Template>" is 11 characters
    // long. With the opening at 500 and the closing at 900, 900 + 11 - 500 = 411 characters go.
    assignment.erase(sales, assignment.find("</Template>", sales) + 11 - sales);
    writeFile(data / "alice@example.com" / "assignment.xml", assignment);
    // Runs in the same HOME, so the names stored by the first run are still there. "Alice Sales"
    // was among them and must go; "Private" was not and must stay.
    EXPECT_EQ(runOnce(), 0);
    all = signatures();
    EXPECT_FALSE(all.contains("Alice Sales"));
    EXPECT_TRUE(all.contains("Alice Banner"));
    EXPECT_TRUE(all.contains("Private"));
    EXPECT_EQ(storedNames(), PlistValue(PlistValue::Array{"Alice Banner"}));
    // Two, because the report of the first run is still in the directory.
    EXPECT_TRUE(eventually([&] { return storedReports().size() == 2; }));
}

TEST_F(OnceTest, NothingAssignedExitsWithTwoAndReportsNothing) {
    // Replaces the store for alice from SetUp(). The server data has no directory for this
    // account, so the server runs but has nothing to assign.
    writeMailStore("nobody@example.com");
    const int port = startServer();
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\n");
    EXPECT_EQ(runOnce(), 2);
    EXPECT_TRUE(logged("Warning: There are no signatures defined for the user."));
    EXPECT_NE(
        readFile(root / "agent.err")
            .find("No Outlook signatures are assigned to your email address nobody@example.com."),
        std::string::npos)
        << "the headless alert goes to standard error";
    EXPECT_EQ(messages().back(), "Exiting");
    EXPECT_TRUE(storedReports().empty());
    // The one left is "Private": nothing was created and the user's own signature was not removed.
    EXPECT_EQ(signatures().size(), 1u);
}

TEST_F(OnceTest, ServerNotRunningFailsAndMissingAddressIsUnusable) {
    // Counts on nothing listening on loopback port 1, so that the connection fails at once and no
    // server has to be started.
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=1\n");
    EXPECT_EQ(runOnce(), 1);
    EXPECT_TRUE(logged("Error Update signatures: Fetching signature failed"));
    EXPECT_EQ(messages().back(), "Exiting");

    // These settings name no server at all, which must give a code of its own and not the 1 of a
    // failed fetch.
    settings("UpdateFrequency=30m\n");
    EXPECT_EQ(runOnce(), 3);
    EXPECT_TRUE(
        logged("Missing SignatureServerAddress configuration. Unable to update signatures."));
    EXPECT_EQ(messages().back(), "Exiting");
}

#ifdef QUILLARY_HAVE_QT
TEST_F(OnceTest, TheQtShellRunsTheSameUpdate) {
    const int port = startServer();
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\n");
    EXPECT_EQ(runOnce(false), 0) << readFile(root / "agent.err");
    // The same update would also succeed headless, so the missing "running headless" and the
    // dialog entry below are what show that the Qt shell did the work.
    EXPECT_EQ(readFile(root / "agent.err").find("running headless"), std::string::npos);
    EXPECT_TRUE(signatures().contains("Alice Sales"));
    EXPECT_TRUE(logged("Opening apply signatures dialog"));
    EXPECT_EQ(messages().back(), "Exiting");
    EXPECT_TRUE(eventually([&] { return storedReports().size() == 1; }));
}
#endif

TEST_F(OnceTest, FindsTheServerThroughTheDirectory) {
    testing::Slapd directory(true, "127.0.0.1");
    const int port = startServer();
    // A bind name holds "=", which a text settings file cannot carry: a property list can.
    PlistValue::Dict settings{{"SignatureServerAutodetect", true},
                              {"SignatureServerPort", std::int64_t{port}},
                              {"LDAPServer", directory.url()},
                              {"LDAPUser", testing::Slapd::kUser},
                              {"LDAPPassword", testing::Slapd::kPassword}};
    // Written below the machine library, not HOME, so this also covers settings that come from
    // there.
    writeFile(
        root / "MachineLibrary" / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.plist",
        platform::toXmlPropertyList(PlistValue(settings)).value());
    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    EXPECT_TRUE(logged("defaultNamingContext found on LDAP: dc=example,dc=com"));
    EXPECT_TRUE(logged("serviceDNSName found on LDAP: 127.0.0.1"));
    EXPECT_TRUE(logged("Successfully received response from: 127.0.0.1"));
    EXPECT_TRUE(signatures().contains("Alice Sales"));
    EXPECT_TRUE(eventually([&] { return storedReports().size() == 1; }));
    // The directory lookup was configured with this password, so the run had reason to handle it,
    // and still no part of the log may show it.
    EXPECT_EQ(readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.log")
                  .find(testing::Slapd::kPassword),
              std::string::npos);
}

}  // namespace
}  // namespace quillary
