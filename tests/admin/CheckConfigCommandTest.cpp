// The built agent's --check-config in a temporary HOME: its exit status, its two forms, and that
// it writes nothing and contacts nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Every file under `root` with its content, so a run that writes anything shows.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    // Folders are stored as "/" in place of content, so a new empty folder changes the map too.
    // Times and permissions are not recorded: rewriting a file with the same bytes would go
    // unseen.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "/";
    return files;
}

// Holds the agent's home and machine folders under one root and its captured output in a second
// temporary folder. They must stay apart, or the output files would show up in the snapshots of
// root.
class CheckConfigCommandTest : public ::testing::Test {
  protected:
    struct Run {
        int status;
        std::string out;
        std::string err;
    };

    // The agent with `arguments`; with `unprivileged`, as the user nobody, which root's
    // permission to read everything would otherwise hide.
    Run run(const std::vector<std::string>& arguments, bool unprivileged = false) {
        std::filesystem::path program = QUILLARY_AGENT_BINARY;
        std::vector<std::string> line = arguments;
        // Root can read a file whatever its mode, so a test of a refused read has to drop to
        // another user. A test run by an ordinary user is already refused and starts the agent
        // directly.
        if (unprivileged && ::geteuid() == 0) {
            // setpriv takes its own options first, then the program and its arguments, so the line
            // becomes the three options, the agent's path and then "--check-config". The path has
            // to be inserted before program is overwritten below.
            line.insert(line.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()});
            program = "/usr/bin/setpriv";
        }
        // XDG_CONFIG_HOME is set as well as HOME, so that a value from the tester's session cannot
        // lead the agent out of the temporary home.
        ChildProcess agent(program, line,
                           {{"HOME", home.string()},
                            {"QUILLARY_MACHINE_LIBRARY", machine.string()},
                            {"XDG_CONFIG_HOME", (home / ".config").string()}},
                           output / "out", output / "err");
        auto status = agent.wait(20s);
        // An expectation, because a fatal assertion needs a function that returns void. The run
        // then goes on with -1, which no case expects.
        EXPECT_TRUE(status) << "the agent did not end";
        return {status.value_or(-1), readFile(output / "out"), readFile(output / "err")};
    }
    // Replaces the machine's text file, so each case starts from its own settings alone.
    void machineText(const std::string& content) {
        writeFile(machine / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt", content);
    }

    TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path machine = root / "machine";
    TempDir output;
};

// Combines existing files, which must stay as they are, with settings that all point at a
// listening port, so that both a write and a connection would be noticed.
TEST_F(CheckConfigCommandTest, WritesNothingAndContactsNothing) {
    // Atomic because the server's handler may run on another thread than the test that reads the
    // count.
    std::atomic<int> connections = 0;
    testing::LoopbackServer server([&](testing::LoopbackServer&, int) { ++connections; });
    const std::string port = std::to_string(server.port());
    const std::string log = "2024-01-01 00:00:00  an earlier entry\n";
    // A log with an entry and a preferences file that is no property list: the check must neither
    // add to the first nor repair or replace the second.
    writeFile(home / "Library" / "Logs" / "Corvane Quillary Agent.log", log);
    writeFile(home / "Library" / "Preferences" / "com.corvane.quillary.agent.plist", "garbage");
    // Three ways to a server: a fixed address, a directory lookup, and a port without any address.
    // The first two name this listener, so a check that tried the signature server or the
    // directory would raise the count.
    const std::string settings[] = {
        "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + port + "\n",
        "SignatureServerAutodetect=1\nLDAPServer=ldap://127.0.0.1:" + port + "\n",
        "SignatureServerPort=" + port + "\n",
    };
    for (const auto& text : settings) {
        machineText(text);
        // Taken after the settings are written and before the agent runs, so a difference can come
        // only from the runs in between.
        const auto before = snapshot(root.path());
        // Both forms are checked against the same snapshot. The failure message tells them apart
        // by the number of arguments, 1 for text and 2 for JSON.
        for (const auto& arguments : {std::vector<std::string>{"--check-config"},
                                      std::vector<std::string>{"--check-config", "--json"}}) {
            const Run result = run(arguments);
            EXPECT_EQ(result.err, "") << text;
            EXPECT_EQ(snapshot(root.path()), before) << text << " " << arguments.size();
        }
    }
    EXPECT_EQ(readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.log"), log);
    // Read once at the end, so it covers all six runs: three settings in two forms.
    EXPECT_EQ(connections, 0);
}

// An update can start with either an address or autodetection. A misspelt address key counts as no
// address, so it gives 3 just as the empty file does.
TEST_F(CheckConfigCommandTest, ExitsAsAnUpdateWouldStartAndPrintsBothForms) {
    const std::pair<std::string, int> cases[] = {
        {"SignatureServerAddress=s.example\n", 0},
        {"SignatureServerAutodetect=1\n", 0},
        {"SignatureServerAdress=s.example\n", 3},
        {"", 3},
    };
    for (const auto& [settings, status] : cases) {
        machineText(settings);
        const Run text = run({"--check-config"});
        EXPECT_EQ(text.status, status) << settings;
        EXPECT_NE(text.out.find("Settings files, in the order the agent looks for them:\n"),
                  std::string::npos);
        // The leading newline ties the verdict to the start of a line. The negative form is
        // matched without its end, so what follows it is left open.
        EXPECT_NE(text.out.find(status == 0 ? "\nAn update can run.\n" : "\nAn update cannot run"),
                  std::string::npos)
            << text.out;

        const Run json = run({"--check-config", "--json"});
        EXPECT_EQ(json.status, status) << settings;
        const auto document = nlohmann::json::parse(json.out, nullptr, false);
        // Indexing a discarded value would not give a useful message, so the test stops here and
        // prints what the agent wrote.
        ASSERT_FALSE(document.is_discarded()) << json.out;
        EXPECT_EQ(document["exitStatus"], status);
        // Holds for the empty file as well: a file counts as used because it is there, not because
        // it sets anything.
        EXPECT_EQ(document["used"],
                  (machine / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt").string());
        EXPECT_EQ(document["machineLibrary"], machine.string());
    }
}

// The cases set three levels apart: 0 when nothing counts against the settings, 5 when an update
// could run but there is a finding, and 3 when no update can run, which takes precedence over
// findings.
TEST_F(CheckConfigCommandTest, StrictFailsOnAnyFindingButLetsNotesPass) {
    // The findings with 5 are an unknown key, a word where a text file wants an integer, and a
    // setting that has no effect because the one it depends on is off. The first case's bare 2
    // means two hours and passes.
    const std::pair<std::string, int> cases[] = {
        {"SignatureServerAddress=s.example\nUpdateFrequency=2\n", 0},
        {"SignatureServerAddress=s.example\nSignatureServerPrt=6000\n", 5},
        {"SignatureServerAddress=s.example\nShowExitMenu=false\n", 5},
        {"SignatureServerAddress=s.example\nAllowConfigureDefaultSignatures=0\n"
         "ConfigureDefaultSignaturesAutomatically=1\n",
         5},
        {"SignatureServerAdress=s.example\n", 3},
    };
    for (const auto& [settings, status] : cases) {
        machineText(settings);
        const Run lenient = run({"--check-config"});
        // Without --strict a finding does not change the status, so an expected 5 becomes 0, while
        // 3 stays 3.
        EXPECT_EQ(lenient.status, status == 5 ? 0 : status) << settings;
        const Run text = run({"--check-config", "--strict"});
        EXPECT_EQ(text.status, status) << settings;
        // The misspelt address is a finding too, though the missing one decides the status.
        EXPECT_EQ(text.out.find("Strict check failed: ") != std::string::npos, status != 0)
            << text.out;
        const Run json = run({"--check-config", "--json", "--strict"});
        EXPECT_EQ(json.status, status) << settings;
        const auto document = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << json.out;
        EXPECT_EQ(document["exitStatus"], status);
        EXPECT_EQ(document["strict"], true);
        // "clean" is false for 3 as well as for 5, so it follows the strict status and not just
        // the count of findings.
        EXPECT_EQ(document["clean"], status == 0);
    }
    // The case the table lacks: the address is missing and there is no misspelt key beside it. The
    // status is still 3.
    machineText("");
    EXPECT_EQ(run({"--check-config", "--strict"}).status, 3) << "no address, nothing else";
}

// Makes the file unreadable and checks that the agent names it and the reason, in both forms,
// instead of treating it as absent.
TEST_F(CheckConfigCommandTest, ASettingsFileThatCannotBeReadSaysWhy) {
    const auto file = machine / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt";
    machineText("SignatureServerAddress=s.example\n");
    // Must come after the file is written, since an ordinary user could not open it for writing
    // any more.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    // Every folder on the way stays open, so only the file itself is refused.
    for (auto folder = file.parent_path(); folder != root.path().parent_path();
         folder = folder.parent_path())
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    std::filesystem::permissions(output.path(), std::filesystem::perms::all);
    // Passes true to run as another user when the tests run as root. The status is 3 because the
    // address falls back to its default, which is empty, so an update has no server.
    const Run text = run({"--check-config"}, true);
    EXPECT_EQ(text.status, 3) << text.err;
    // The unreadable file is still the one in use: the agent does not move on to the user's file,
    // which would hide the problem.
    EXPECT_NE(text.out.find("  used            " + file.string() + "\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  cannot read it (" + file.string() +
                            ": cannot open: Permission denied): every setting takes its default\n"),
              std::string::npos)
        << text.out;
    const Run json = run({"--check-config", "--json"}, true);
    const auto document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    EXPECT_EQ(document["readError"], file.string() + ": cannot open: Permission denied");
}

// Covers options that need another one, pairs that exclude each other and an unknown option. All
// end with 64 before anything starts. --json with --status is not in the list because that pair is
// allowed.
TEST_F(CheckConfigCommandTest, RefusesOptionsThatDoNotGoWithIt) {
    for (const auto& arguments :
         {std::vector<std::string>{"--json"}, std::vector<std::string>{"--strict"},
          std::vector<std::string>{"--status", "--strict"},
          std::vector<std::string>{"--check-config", "--once"},
          std::vector<std::string>{"--check-config", "--headless"},
          std::vector<std::string>{"--check-config", "--bogus"}}) {
        const Run result = run(arguments);
        EXPECT_EQ(result.status, 64) << arguments.back();
        // One line says what is wrong, one where to look: not the whole help.
        EXPECT_TRUE(result.err.ends_with("\nTry 'quillary-agent --help' for more information.\n"))
            << result.err;
        // Two newlines in all: one ends the message, and is also the first character of the ending
        // matched above, and one ends the hint.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // The agent keeps its log and status below this folder, so its absence shows that none of the
    // refused runs got as far as starting.
    EXPECT_FALSE(std::filesystem::exists(home / "Library")) << "nothing ran";
}

}  // namespace
}  // namespace quillary
