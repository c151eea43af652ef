// --help, the man page and the README name the same options, environment variables, exit
// statuses and files.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using testing::readFile;
using testing::TempDir;

const std::filesystem::path kSource = QUILLARY_SOURCE_DIR;

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
         it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str());
    return found;
}

// The text from the line starting with `from` up to the next line starting with `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    const auto start = text.find("\n" + from);
    if (start == std::string::npos) return {};
    const auto end = text.find("\n" + to, start + 1 + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string helpText() {
    TempDir dir;
    testing::ChildProcess agent(QUILLARY_AGENT_BINARY, {"--help"}, {}, dir / "out", dir / "err");
    EXPECT_EQ(agent.wait(std::chrono::seconds(10)), 0);
    return readFile(dir / "out");
}

// The man page as plain text: roff's "\-" is a hyphen.
std::string manPage() {
    return std::regex_replace(readFile(kSource / "packaging" / "quillary-agent.1"),
                              std::regex(R"(\\-)"), "-");
}

const std::string kOption = R"((--[a-z][a-z-]*))";
const std::string kVariable = R"(\b((?:QUILLARY|XDG)_[A-Z_]+|HOME)\b)";

TEST(CommandLineDocs, HelpAndTheManPageNameTheSameOptionsVariablesAndStatuses) {
    const std::string help = helpText();
    const std::string man = manPage();
    const std::string manOptions = section(man, ".SH OPTIONS", ".SH ");

    const auto helpOptions = matches(help, kOption);
    EXPECT_EQ(helpOptions, matches(manOptions, kOption));
    EXPECT_EQ(helpOptions, matches(section(man, ".SH SYNOPSIS", ".SH "), kOption))
        << "the synopsis names every option";
    EXPECT_TRUE(helpOptions.contains("--check-config"));

    const auto helpVariables = matches(section(help, "Environment:", "Files:"), kVariable);
    EXPECT_EQ(helpVariables, matches(section(man, ".SH ENVIRONMENT", ".SH "), R"(\.B (\S+))"));
    EXPECT_TRUE(helpVariables.contains("QUILLARY_MACHINE_LIBRARY"));

    const auto helpStatuses =
        matches(section(help, "Exit status:", "Environment:"), R"(\n  ([0-9]+) )");
    EXPECT_EQ(helpStatuses, matches(section(man, ".SH EXIT STATUS", ".SH "), R"(\.B ([0-9]+))"));
    for (const std::string status : {"0", "1", "2", "3", "64"})
        EXPECT_TRUE(helpStatuses.contains(status)) << status;

    for (const std::string file : {"Corvane Quillary Agent.plist", "Corvane Quillary Agent.txt",
                                   "com.corvane.quillary.agent.plist", "Corvane Quillary Agent.log",
                                   ".log.1", "/etc/xdg/autostart/quillary-agent.desktop"}) {
        EXPECT_NE(help.find(file), std::string::npos) << file;
        EXPECT_NE(man.find(file), std::string::npos) << file;
    }
}

TEST(CommandLineDocs, TheReadmeNamesEveryOptionVariableAndStatus) {
    const std::string help = helpText();
    const std::string readme =
        section(readFile(kSource / "README.md"), "## Running the agent", "## ");
    const auto readmeOptions = matches(readme, kOption);
    for (const auto& option : matches(help, kOption))
        EXPECT_TRUE(readmeOptions.contains(option)) << option;
    for (const auto& variable : matches(section(help, "Environment:", "Files:"), kVariable))
        EXPECT_NE(readme.find(variable), std::string::npos) << variable;
    const std::string statuses = section(readme, "Exit status:", "Environment");
    for (const auto& status :
         matches(section(help, "Exit status:", "Environment:"), R"(\n  ([0-9]+) )"))
        EXPECT_TRUE(std::regex_search(statuses, std::regex("\\b" + status + " "))) << status;
}

}  // namespace
}  // namespace quillary
