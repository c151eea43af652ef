// The built agent runs one update against the built development server, with the Linux script
// object keeping a sandbox mail store, all in a temporary HOME.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/PropertyList.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Slapd.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using platform::PlistValue;
using testing::ChildProcess;
using testing::eventually;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::filesystem::path kExamples = QUILLARY_EXAMPLES_DIR;

class OnceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(reports);
        std::filesystem::copy(kExamples / "alice@example.com", data / "alice@example.com");
        writeMailStore("alice@example.com");
    }

    // Starts the development server on a free port and returns that port.
    int startServer() {
        server = std::make_unique<ChildProcess>(
            QUILLARY_DEVSERVER_BINARY,
            std::vector<std::string>{"--port", "0", "--data", data.string(), "--reports",
                                     reports.string()},
            std::map<std::string, std::string>{}, root / "server.out", root / "server.err");
        constexpr std::string_view kListening = "listening on 127.0.0.1:";
        int port = 0;
        EXPECT_TRUE(eventually([&] {
            const std::string out = readFile(root / "server.out");
            const auto at = out.find(kListening);
            if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
            port = std::atoi(out.c_str() + at + kListening.size());
            return port > 0;
        })) << readFile(root / "server.err");
        return port;
    }

    void settings(const std::string& text) {
        writeFile(home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                      "Corvane Quillary Agent.txt",
                  text);
    }

    void writeMailStore(const std::string& account) {
        PlistValue::Dict store{{"Version", "16.80"},
                               {"DefaultAccount", account},
                               {"Signatures", PlistValue::Dict{{"Private", "<p>mine</p>"}}},
                               {"DefaultSignatures", PlistValue::Dict{}}};
        writeFile(mailStore, platform::toXmlPropertyList(PlistValue(store)).value());
    }

    // One update with the headless shell, or with the Qt shell on the offscreen platform.
    int runOnce(bool headless = true) {
        std::vector<std::string> arguments{"--once"};
        std::map<std::string, std::string> environment{
            {"HOME", home.string()},
            {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()},
            {"QUILLARY_MAILSTORE", mailStore.string()}};
        if (headless)
            arguments.insert(arguments.begin(), "--headless");
        else
            environment["QT_QPA_PLATFORM"] = "offscreen";
        ChildProcess agent(QUILLARY_AGENT_BINARY, arguments, environment, root / "agent.out",
                           root / "agent.err");
        auto status = agent.wait(60s);
        EXPECT_TRUE(status) << "the agent did not end";
        return status.value_or(-1);
    }

    PlistValue::Dict store() const {
        auto value = platform::readPropertyListFile(mailStore);
        EXPECT_TRUE(value);
        return value ? *value->get<PlistValue::Dict>() : PlistValue::Dict{};
    }
    PlistValue::Dict signatures() const {
        auto all = store();
        return all.contains("Signatures") ? *all.at("Signatures").get<PlistValue::Dict>()
                                          : PlistValue::Dict{};
    }
    std::vector<std::string> messages() const {
        return testing::parseLogMessages(
            readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.log"));
    }
    bool logged(std::string_view message) const {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    std::vector<std::string> storedReports() const {
        std::vector<std::string> texts;
        for (const auto& entry : std::filesystem::directory_iterator(reports))
            if (entry.path().extension() == ".xml") texts.push_back(readFile(entry.path()));
        return texts;
    }
    std::optional<PlistValue> storedNames() const {
        auto defaults = platform::readPropertyListFile(home / "Library" / "Preferences" /
                                                       "com.corvane.quillary.agent.plist");
        if (!defaults) return std::nullopt;
        const auto& dict = *defaults->get<PlistValue::Dict>();
        if (!dict.contains("additionalSignatures")) return std::nullopt;
        return dict.at("additionalSignatures");
    }

    TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path data = root / "data";
    std::filesystem::path reports = root / "reports";
    std::filesystem::path mailStore = root / "MailStore.plist";
    std::unique_ptr<ChildProcess> server;
};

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
    EXPECT_GT(all.at("Alice Banner").get<std::string>()->size(), 100'000u)
        << "the embedded image arrives";
    EXPECT_TRUE(all.contains("Private")) << "other signatures stay";
    EXPECT_EQ(storedNames(), PlistValue(PlistValue::Array{"Alice Banner", "Alice Sales"}));

    auto seen = messages();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Exiting");
    EXPECT_TRUE(logged("Update signatures: using default account: alice@example.com"));
    EXPECT_TRUE(logged("Outlook 16.80 is installed"));
    EXPECT_TRUE(logged("Submitting deployment log"));
    EXPECT_TRUE(logged("Successfully sent query to: 127.0.0.1"));

    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }));
    const std::string report = storedReports()[0];
    EXPECT_NE(report.find("<Result>Success</Result>"), std::string::npos);
    EXPECT_NE(report.find("alice-deployment-1<DeploymentInformation>"), std::string::npos);
    EXPECT_NE(report.find("Created signature Alice Sales successfully"), std::string::npos);

    // The server drops a signature: the next update removes it from the mail store.
    auto assignment = readFile(data / "alice@example.com" / "assignment.xml");
    auto sales = assignment.find("<Template><Id>3</Id>");
    ASSERT_NE(sales, std::string::npos);
    assignment.erase(sales, assignment.find("</Template>", sales) + 11 - sales);
    writeFile(data / "alice@example.com" / "assignment.xml", assignment);
    EXPECT_EQ(runOnce(), 0);
    all = signatures();
    EXPECT_FALSE(all.contains("Alice Sales"));
    EXPECT_TRUE(all.contains("Alice Banner"));
    EXPECT_TRUE(all.contains("Private"));
    EXPECT_EQ(storedNames(), PlistValue(PlistValue::Array{"Alice Banner"}));
    EXPECT_TRUE(eventually([&] { return storedReports().size() == 2; }));
}

TEST_F(OnceTest, NothingAssignedExitsWithTwoAndReportsNothing) {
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
    EXPECT_EQ(signatures().size(), 1u);
}

TEST_F(OnceTest, ServerNotRunningFailsAndMissingAddressIsUnusable) {
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=1\n");
    EXPECT_EQ(runOnce(), 1);
    EXPECT_TRUE(logged("Error Update signatures: Fetching signature failed"));
    EXPECT_EQ(messages().back(), "Exiting");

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
    writeFile(
        root / "MachineLibrary" / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.plist",
        platform::toXmlPropertyList(PlistValue(settings)).value());
    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    EXPECT_TRUE(logged("defaultNamingContext found on LDAP: dc=example,dc=com"));
    EXPECT_TRUE(logged("serviceDNSName found on LDAP: 127.0.0.1"));
    EXPECT_TRUE(logged("Successfully received response from: 127.0.0.1"));
    EXPECT_TRUE(signatures().contains("Alice Sales"));
    EXPECT_TRUE(eventually([&] { return storedReports().size() == 1; }));
    EXPECT_EQ(readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.log")
                  .find(testing::Slapd::kPassword),
              std::string::npos);
}

}  // namespace
}  // namespace quillary
