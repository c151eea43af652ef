#pragma once

// The built agent running as a desktop session runs it, in a temporary HOME, with helpers to
// start it, send it the administrator's commands and read its log and status.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/OnceFixture.h"

namespace quillary {

class RunningAgentTest : public OnceTest {
  protected:
    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> all{
            {"HOME", home.string()},
            {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()},
            {"QUILLARY_MAILSTORE", mailStore.string()},
            // A restarted agent updates at once here; the spread has tests of its own.
            {"QUILLARY_RESTART_SPREAD_SECONDS", "0"}};
        for (const auto& [name, value] : extraEnvironment) all[name] = value;
        return all;
    }
    // Added to (or replacing) environment()'s variables.
    std::map<std::string, std::string> extraEnvironment;
    std::unique_ptr<ChildProcess> start(
        const std::vector<std::string>& arguments, const std::string& name,
        const std::filesystem::path& program = QUILLARY_AGENT_BINARY) {
        return std::make_unique<ChildProcess>(program, arguments, environment(),
                                              root / (name + ".out"), root / (name + ".err"));
    }
    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    Run command(const std::vector<std::string>& arguments) {
        static int count = 0;
        const std::string name = "command" + std::to_string(++count);
        auto process = start(arguments, name);
        const int status = process->wait(30s).value_or(-1);
        return {status, readFile(root / (name + ".out")), readFile(root / (name + ".err"))};
    }
    std::size_t count(std::string_view message) const {
        const auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }
    std::size_t countStarting(std::string_view prefix) const {
        const auto all = messages();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
    }
    std::string serverSettings(int port, const std::string& extra = "") const {
        return "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
               "\nUserEmailAddress=alice@example.com\n" + extra;
    }
    std::filesystem::path settingsFile() const {
        return home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
               "Corvane Quillary Agent.txt";
    }
    // A copy of the build's agent with its libraries and bundle, which an "upgrade" may replace;
    // returns the copy's program.
    std::filesystem::path copyOfTheBuild() const {
        const auto build = std::filesystem::path(QUILLARY_AGENT_BINARY).parent_path().parent_path();
        const auto prefix = root / "prefix";
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::copy_file(QUILLARY_AGENT_BINARY, prefix / "bin" / "quillary-agent");
        for (const char* folder : {"lib", "share"})
            std::filesystem::copy(build / folder, prefix / folder,
                                  std::filesystem::copy_options::recursive);
        return prefix / "bin" / "quillary-agent";
    }
    std::string statusText() const {
        return readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.status.json");
    }
};

}  // namespace quillary
