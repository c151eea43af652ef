/*
 * Gives each test its own sandbox below root and reads the results back from the files that the
 * processes leave there. SetUp() fills the server data and the mail store; a test then usually
 * calls startServer(), puts the returned port into settings() and calls runOnce(), which blocks
 * until the agent ends or its time is up. The reading methods go to the disk on each call, so they
 * show the state after the latest run. The server is a process of its own, so tests wait for its
 * reports with eventually().
 */
#pragma once

// One update of the built agent against the built development server, with the Linux script
// object keeping a sandbox mail store, all in a temporary HOME.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/PropertyList.h"
#include "tests/mailclient/StoreDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary {

using namespace std::chrono_literals;
using platform::PlistValue;
using testing::ChildProcess;
using testing::eventually;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

inline const std::filesystem::path kExamples = QUILLARY_EXAMPLES_DIR;

class OnceTest : public ::testing::Test {
  protected:
    // Only alice gets server data, so any other account has nothing assigned. copy() without
    // options takes the files directly in the directory but not those in nested ones.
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
        // Still 0 if the line never came. ASSERT_TRUE cannot be used in a function that returns a
        // value, so the failure is recorded and the test goes on.
        return port;
    }

    void settings(const std::string& text) {
        writeFile(home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                      "Corvane Quillary Agent.txt",
                  text);
    }

    // Removes any earlier store first, so a test can call this again to replace the account that
    // SetUp() chose. "Private" plays the user's own signature, which updates must leave alone.
    void writeMailStore(const std::string& account) {
        std::filesystem::remove(mailStore);
        testing::StoreDatabase store(mailStore);
        store.create("16.80", account);
        store.setSignature("Private", "<p>mine</p>");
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
        // -1 stands for a run that did not end in time; no test expects it, so comparisons with a
        // real exit code fail as well.
        return status.value_or(-1);
    }

    std::map<std::string, std::string> signatures() const {
        return testing::StoreDatabase(mailStore).signatures();
    }
    std::vector<std::string> messages() const {
        return testing::parseLogMessages(
            readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.log"));
    }
    bool logged(std::string_view message) const {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    // Directory order is unspecified, so callers should not rely on which report comes first.
    std::vector<std::string> storedReports() const {
        std::vector<std::string> texts;
        for (const auto& entry : std::filesystem::directory_iterator(reports))
            if (entry.path().extension() == ".xml") texts.push_back(readFile(entry.path()));
        return texts;
    }
    // Empty both when the defaults cannot be read and when they hold no such key.
    std::optional<PlistValue> storedNames() const {
        auto defaults = platform::readPropertyListFile(home / "Library" / "Preferences" /
                                                       "com.corvane.quillary.agent.plist");
        if (!defaults) return std::nullopt;
        const auto& dict = *defaults->get<PlistValue::Dict>();
        if (!dict.contains("additionalSignatures")) return std::nullopt;
        return dict.at("additionalSignatures");
    }

    // The paths below are built from root, so it must be declared first. Members are destroyed in
    // reverse, so the server object goes before the directory it writes to.
    TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path data = root / "data";
    std::filesystem::path reports = root / "reports";
    std::filesystem::path mailStore = root / "MailStore.sqlite";
    std::unique_ptr<ChildProcess> server;
};

}  // namespace quillary
