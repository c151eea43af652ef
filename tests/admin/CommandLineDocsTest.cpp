// --help, the man page and docs/command-line.md name the same options, environment variables, exit
// statuses and files.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using testing::readFile;
using testing::TempDir;

// The documents are read from the source tree, while the help text comes from the built agent.
const std::filesystem::path kSource = QUILLARY_SOURCE_DIR;

// Compares against ASCII ranges, so the result does not depend on the locale.
bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every "--option" in `text`.
std::set<std::string> options(const std::string& text) {
    std::set<std::string> found;
    // The search goes on two characters after each match, whether or not that match was an option.
    for (auto at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        auto end = at + 2;
        // Passes over a bare "--" and runs of hyphens such as a Markdown table's rule, since an
        // option needs a lower-case letter next.
        if (end >= text.size() || text[end] < 'a' || text[end] > 'z') continue;
        // Stops at the first character that is neither a lower-case letter nor a hyphen, so
        // "[--update-now]" gives "--update-now".
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-'))
            ++end;
        found.insert(text.substr(at, end - at));
    }
    return found;
}

// Every environment variable the agent reads that `text` names: HOME, QUILLARY_..., XDG_....
std::set<std::string> variables(const std::string& text) {
    std::set<std::string> found;
    // The loop has no step of its own: each branch moves at forward, by one character or past a
    // whole word.
    for (std::size_t at = 0; at < text.size();) {
        if (!isWordCharacter(text[at])) {
            ++at;
            continue;
        }
        auto end = at;
        while (end < text.size() && isWordCharacter(text[end])) ++end;
        // Whole words are compared, so "$HOME/.thunderbird" gives HOME but "HOMEPAGE" does not.
        const std::string word = text.substr(at, end - at);
        if (word == "HOME" || word.starts_with("QUILLARY_") || word.starts_with("XDG_"))
            found.insert(word);
        at = end;
    }
    return found;
}

// The numbers that start lines after `prefix` (followed by a blank).
std::set<std::string> numberedLines(const std::string& text, const std::string& prefix) {
    std::set<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(prefix)) continue;
        // For "  64 usage" and a prefix of two blanks, digits is 4 and the number is the two
        // characters from 2 on.
        const auto digits = line.find_first_not_of("0123456789", prefix.size());
        // Leaves out lines with no digit after the prefix and words such as "2nd". A number that
        // ends its line counts too: the length is then far too large, and substr stops at the end
        // of the line.
        if (digits != prefix.size() && (digits == std::string::npos || line[digits] == ' '))
            found.insert(line.substr(prefix.size(), digits - prefix.size()));
    }
    return found;
}

// The text from the line starting with `from` up to the next line starting with `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    // The heading is looked for after a line break, so one on the very first line of the text is
    // not found. The result begins with that break, which lets a nested call find a heading at its
    // start.
    const auto start = text.find("\n" + from);
    if (start == std::string::npos) return {};
    // Starts behind the heading, because to can be the beginning of from: ".SH " would otherwise
    // match ".SH OPTIONS" itself and end the section at once.
    const auto end = text.find("\n" + to, start + 1 + from.size());
    // Without a following heading the section runs to the end of the text.
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs the built agent with no environment entries of its own and reads the output before dir goes
// out of scope.
std::string helpText() {
    TempDir dir;
    testing::ChildProcess agent(QUILLARY_AGENT_BINARY, {"--help"}, {}, dir / "out", dir / "err");
    EXPECT_EQ(agent.wait(std::chrono::seconds(10)), 0);
    return readFile(dir / "out");
}

// The man page as plain text: roff's "\-" is a hyphen.
std::string manPage() {
    std::string text = readFile(kSource / "packaging" / "quillary-agent.1");
    // Erases only the backslash. In the page's source an option is written "\-\-help", in which
    // options() would find no "--".
    for (auto at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
        text.erase(at, 1);
    return text;
}

// The sets must be equal, so a name missing from either side fails, whichever document was
// changed.
TEST(CommandLineDocs, HelpAndTheManPageNameTheSameOptionsVariablesAndStatuses) {
    const std::string help = helpText();
    const std::string man = manPage();

    const auto helpOptions = options(help);
    EXPECT_EQ(helpOptions, options(section(man, ".SH OPTIONS", ".SH ")));
    EXPECT_EQ(helpOptions, options(section(man, ".SH SYNOPSIS", ".SH ")))
        << "the synopsis names every option";
    // Two empty sets are equal as well, so a known option shows that the help text was really
    // read. The checks for a known variable and for the listed statuses do the same.
    EXPECT_TRUE(helpOptions.contains("--check-config"));

    const auto helpVariables = variables(section(help, "Environment:", "Files:"));
    EXPECT_EQ(helpVariables, variables(section(man, ".SH ENVIRONMENT", ".SH ")));
    EXPECT_TRUE(helpVariables.contains("QUILLARY_MACHINE_LIBRARY"));

    const auto helpStatuses = numberedLines(section(help, "Exit status:", "Environment:"), "  ");
    // The two lists mark their entries differently: two blanks before the number in the help, ".B
    // " in the man page.
    EXPECT_EQ(helpStatuses, numberedLines(section(man, ".SH EXIT STATUS", ".SH "), ".B "));
    for (const std::string status : {"0", "1", "2", "3", "5", "64"})
        EXPECT_TRUE(helpStatuses.contains(status)) << status;
    EXPECT_TRUE(helpOptions.contains("--strict"));

    // File names follow no pattern that could be collected from the text, so they are listed here
    // and looked up as plain text.
    for (const std::string file : {"Corvane Quillary Agent.plist", "Corvane Quillary Agent.txt",
                                   "com.corvane.quillary.agent.plist", "Corvane Quillary Agent.log",
                                   ".log.1", "/etc/xdg/autostart/quillary-agent.desktop"}) {
        EXPECT_NE(help.find(file), std::string::npos) << file;
        EXPECT_NE(man.find(file), std::string::npos) << file;
    }
}

// Checks one direction only: the reference must name all that the help names, but may name more.
TEST(CommandLineDocs, TheCommandLineReferenceNamesEveryOptionVariableAndStatus) {
    const std::string help = helpText();
    const std::string readme =
        section(readFile(kSource / "docs" / "command-line.md"), "## Running the agent", "## ");
    const auto readmeOptions = options(readme);
    for (const auto& option : options(help)) EXPECT_TRUE(readmeOptions.contains(option)) << option;
    const auto readmeVariables = variables(readme);
    for (const auto& variable : variables(section(help, "Environment:", "Files:")))
        EXPECT_TRUE(readmeVariables.contains(variable)) << variable;
    const std::string statuses = section(readme, "Exit status:", "Environment");
    // The status must stand alone, after a blank or a line break and before a blank, so that "1"
    // is not found in "15 ".
    for (const auto& status : numberedLines(section(help, "Exit status:", "Environment:"), "  "))
        EXPECT_TRUE(statuses.find(" " + status + " ") != std::string::npos ||
                    statuses.find("\n" + status + " ") != std::string::npos)
            << status;
}

// A termination while the update waits for the server ends --once with 1 and no deployment log:
// each list of exit statuses says so in its entry for 1.
TEST(CommandLineDocs, EveryListSaysWhatATerminationDuringTheReadExitsWith) {
    // Each document is cut down to its entry for status 1, so the phrase cannot pass by standing
    // under another status. The line breaks in ".B 1\n" keep a longer number from matching.
    const std::string help = section(helpText(), "  1 ", "  2 ");
    const std::string man = section(manPage(), ".B 1\n", ".B 2\n");
    const std::string readme = section(
        section(readFile(kSource / "docs" / "command-line.md"), "## Running the agent", "## "),
        "Exit status:", "Environment");
    // The reference lists the statuses in running text, parted by semicolons, so its entry for 1
    // ends before "; 2 ". The entry for 0 stays in.
    const std::string statusOne = readme.substr(0, readme.find("; 2 "));
    for (const auto& [where, text] : {std::pair{"--help", help}, std::pair{"man page", man},
                                      std::pair{"docs/command-line.md", statusOne}}) {
        std::string flat = text;  // the phrase may be wrapped anywhere
        // Turns each line break and the indentation after it into one blank: "waited\n      for"
        // becomes "waited for". The search then goes on from that blank.
        for (auto at = flat.find('\n'); at != std::string::npos; at = flat.find('\n', at)) {
            const auto end = flat.find_first_not_of(' ', at + 1);
            flat.replace(at, (end == std::string::npos ? flat.size() : end) - at, " ");
        }
        EXPECT_NE(flat.find("terminated while it waited for the server's answer"),
                  std::string::npos)
            << where << ": " << flat;
        EXPECT_NE(flat.find("no deployment log is sent then"), std::string::npos) << where;
    }
}

// The statuses --check-config --strict ends with, in --help's words and in the administrator's
// guide.
TEST(CommandLineDocs, TheAdministratorsGuideNamesTheStrictChecksStatuses) {
    const std::string help = helpText();
    const std::string guide = section(readFile(kSource / "docs" / "admin.md"),
                                      "## Checking the settings before a rollout", "## ");
    // A renamed heading gives an empty section, so the test stops here instead of failing on each
    // phrase below.
    ASSERT_FALSE(guide.empty());
    EXPECT_NE(guide.find("--check-config --strict"), std::string::npos);
    std::set<std::string> strictStatuses;
    std::istringstream lines(section(help, "Exit status:", "Environment:"));
    std::string status;
    for (std::string line; std::getline(lines, line);) {
        // A digit in the third column starts a new entry, and the text up to the next blank is its
        // status. Other lines continue the entry and leave status as it is.
        if (line.size() > 2 && line[2] >= '0' && line[2] <= '9')
            status = line.substr(2, line.find(' ', 2) - 2);
        // A mention on a continuation line therefore counts for the status above it; the set takes
        // repeated mentions once.
        if (line.find("--check-config") != std::string::npos) strictStatuses.insert(status);
    }
    EXPECT_EQ(strictStatuses, (std::set<std::string>{"0", "1", "3", "5"}));
    // The guide has to explain each status in the form " 3 when", not just contain the number.
    for (const auto& code : strictStatuses)
        EXPECT_NE(guide.find(" " + code + " when"), std::string::npos) << code;
}

}  // namespace
}  // namespace quillary
