// The built agent's --status: what it prints and exits with for the status file in a
// temporary HOME.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "admin/UpdateStatus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Json = nlohmann::json;

// Each test gets its own temporary folder, whose "home" is passed to the agent as HOME. A test
// puts a status file there, runs the built binary as a child process and judges it only by its
// exit status and its two output streams, so the agent has to find the file by itself.
class StatusCommandTest : public ::testing::Test {
  protected:
    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    // Puts --status before the extra arguments, so status({"--json"}) runs the agent with --status
    // --json, and waits for it to end. Each run writes to the same out and err files, which is why
    // the result holds the texts themselves and two results can be compared later. An agent still
    // running after 20 seconds gives -1, which no test expects.
    Run status(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), "--status");
        testing::ChildProcess agent(QUILLARY_AGENT_BINARY, extra, {{"HOME", home.string()}},
                                    dir / "out", dir / "err");
        // The initialisers in braces are evaluated from left to right, so the wait is over before
        // the two files are read. Reading them first could catch half of the output.
        return {agent.wait(20s).value_or(-1), readFile(dir / "out"), readFile(dir / "err")};
    }
    // Spells out where the agent looks below HOME. The path is never passed on the command line,
    // so a change of the location in the agent needs the same change here and in the --user test,
    // which builds the path again under another home.
    std::filesystem::path file() const {
        return home / "Library" / "Logs" / "Corvane Quillary Agent.status.json";
    }

    // Must stay above home: members are initialised in the order of their declaration, and home is
    // built from dir.
    TempDir dir;
    std::filesystem::path home = dir / "home";
};

// For each recorded outcome both forms must end with the exit status stored in the file: a
// "failure" written with 1 makes the plain form and the --json form exit with 1, although reading
// the status itself went well.
TEST_F(StatusCommandTest, PrintsTheLastUpdateAndExitsWithItsStatus) {
    const std::pair<std::string, int> results[] = {
        {"success", 0}, {"failure", 1}, {"nothingAssigned", 2}, {"unusableConfiguration", 3}};
    for (const auto& [result, exitStatus] : results) {
        UpdateStatus last;
        last.time = "2024-06-03T14:05:09+02:00";
        last.trigger = "trigger";
        last.result = result;
        last.exitStatus = exitStatus;
        last.address = "alice@example.com";
        ASSERT_TRUE(writeUpdateStatus(file(), last));

        const Run line = status();
        EXPECT_EQ(line.status, exitStatus) << result;
        // The expected text comes from updateStatusLine, so a new wording needs no change here.
        // What is fixed is that the line goes to standard output unaltered, with a single line
        // feed after it.
        EXPECT_EQ(line.out, updateStatusLine(last) + "\n");
        EXPECT_EQ(line.err, "");
        const Run json = status({"--json"});
        EXPECT_EQ(json.status, exitStatus) << result;
        const auto document = Json::parse(json.out);
        // The document is compared with the file as it was written, not with the members of last,
        // so a field added to the file later is covered without touching this test.
        const auto written = Json::parse(readFile(file()));
        for (const auto& [field, value] : written.items())
            EXPECT_EQ(document[field], value) << field << ": every field of the file";
        EXPECT_EQ(document["statusExitStatus"], exitStatus);
        EXPECT_EQ(document["problem"], nullptr);
        EXPECT_EQ(document["agentRunning"], false);
        EXPECT_EQ(document["statusFile"], file().string());
    }
}

// No update yet is not a failure; a file that cannot be read is. Either way --json prints a
// document.
TEST_F(StatusCommandTest, SaysSoWhenThereIsNoReadableStatus) {
    // Nothing has written a status file in this fixture yet. The 6 keeps this case apart from the
    // 0 to 3 that recorded results give.
    Run none = status();
    EXPECT_EQ(none.status, 6) << "apart from a failure";
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no update has run for this user yet"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("no agent runs"), std::string::npos) << none.err;
    Run noneJson = status({"--json"});
    EXPECT_EQ(noneJson.status, 6);
    // With exceptions turned off, output that is not JSON becomes a discarded value. The assertion
    // on is_object then fails and shows the raw output, instead of a parse error ending the test.
    const auto first = Json::parse(noneJson.out, nullptr, false);
    ASSERT_TRUE(first.is_object()) << noneJson.out;
    EXPECT_EQ(first["format"], 1);
    EXPECT_EQ(first["result"], "none");
    EXPECT_EQ(first["statusExitStatus"], 6);
    EXPECT_EQ(first["agentRunning"], false);
    EXPECT_FALSE(first.contains("time"));

    // This is valid JSON and even says "success", but it lacks fields such as time and exitStatus.
    // Text that merely parses is not enough: the agent reports it as unreadable and exits with 1,
    // not with the 0 of a success.
    writeFile(file(), "{\"format\": 1, \"result\": \"success\"}");
    Run torn = status();
    EXPECT_EQ(torn.status, 1);
    EXPECT_EQ(torn.out, "");
    EXPECT_NE(torn.err.find("cannot read the status file"), std::string::npos) << torn.err;
    Run tornJson = status({"--json"});
    EXPECT_EQ(tornJson.status, 1);
    const auto unreadable = Json::parse(tornJson.out, nullptr, false);
    ASSERT_TRUE(unreadable.is_object()) << tornJson.out;
    EXPECT_EQ(unreadable["result"], "unreadable");
    EXPECT_NE(unreadable["problem"].get<std::string>().find("cannot read the status file"),
              std::string::npos);
}

// --max-age turns an old success into status 7; a failure keeps its own status.
TEST_F(StatusCommandTest, MaxAgeFailsOnAnOldSuccess) {
    // Taken once for the whole table, so by the time a case runs its file is a little older than
    // ago says. A case that expects a fresh status needs room for that: 90 minutes against 91m
    // leaves one minute for all the runs before it.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::string result;
        int exitStatus;
        std::chrono::seconds ago;
        std::string maxAge;
        int expected;
    };
    // The columns are result, recorded exit status, age, limit and expected status. 90 minutes are
    // 5400 seconds: over 1h (3600), so 7, but under 91m (5460), so 0. Two hours are 7200 seconds,
    // one more than 7199s, so 7. The failure stays 1 although 25 hours are over 1d.
    const Case cases[] = {
        {"success", 0, 30min, "1h", 0},  {"success", 0, 90min, "1h", 7},
        {"success", 0, 90min, "91m", 0}, {"success", 0, 2h, "7199s", 7},
        {"success", 0, 25h, "1d", 7},    {"success", 0, 23h, "1d", 0},
        {"failure", 1, 25h, "1d", 1},    {"nothingAssigned", 2, 1min, "1h", 2},
    };
    for (const Case& c : cases) {
        UpdateStatus last;
        last.time = statusTime(now - c.ago);
        last.trigger = "timer";
        last.result = c.result;
        last.exitStatus = c.exitStatus;
        ASSERT_TRUE(writeUpdateStatus(file(), last));
        const Run line = status({"--max-age", c.maxAge});
        EXPECT_EQ(line.status, c.expected) << c.result << " " << c.ago.count() << "s " << c.maxAge;
        // Age changes the exit status only; a status that is too old is still printed as the same
        // line.
        EXPECT_EQ(line.out, updateStatusLine(last) + "\n");
        const Run json = status({"--json", "--max-age", c.maxAge});
        const auto document = Json::parse(json.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << json.out;
        // Only the cases that end with 7 count as stale. The failure of 25 hours ago is past its
        // limit of 1d too, yet its document says false.
        EXPECT_EQ(document["stale"], c.expected == 7) << c.maxAge;
        EXPECT_EQ(document["statusExitStatus"], c.expected);
        // The document keeps the two statuses apart. For the success of 90 minutes ago with 1h,
        // exitStatus stays 0 as recorded while statusExitStatus is 7.
        EXPECT_EQ(document["exitStatus"], c.exitStatus) << "the update's own";
    }
    // A limit is a whole number above zero and one lower-case unit; the table above uses s, m, h
    // and d. The values here lack the number or the unit, are zero, negative or fractional, or
    // have a wrong unit. The last status file of the table is still in place, so the 64 comes from
    // the argument alone.
    for (const std::string wrong : {"", "2", "h", "0h", "-1h", "1.5h", "1w", "2H", "1hh"}) {
        const Run refused = status({"--max-age", wrong});
        EXPECT_EQ(refused.status, 64) << wrong;
        EXPECT_NE(refused.err.find("--max-age"), std::string::npos) << wrong;
    }
    EXPECT_EQ(status({"--max-age"}).status, 64) << "no value";
}

// --user reads the status under the user's home from the password database, not under $HOME.
TEST_F(StatusCommandTest, UserReadsAnotherUsersStatus) {
    // The account that runs the test is the one whose name can be looked up on every machine.
    // getpwuid returns static storage that a later lookup in this process may overwrite, so add
    // none before the last use of me.
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const std::filesystem::path theirs = std::filesystem::path(me->pw_dir) / "Library" / "Logs" /
                                         "Corvane Quillary Agent.status.json";
    UpdateStatus last;
    last.time = "2024-06-03T14:05:09+02:00";
    last.trigger = "timer";
    last.result = "success";
    last.exitStatus = 0;
    ASSERT_TRUE(writeUpdateStatus(file(), last)) << "the status under $HOME, which --user ignores";

    const Run json = status({"--json", "--user", me->pw_name});
    const auto document = Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_EQ(document["user"], me->pw_name);
    EXPECT_EQ(document["statusFile"], theirs.string());
    // The real home may hold the status of an agent in use there, whose content this test cannot
    // know. The result is therefore checked only when no such file exists; the path is checked in
    // both cases.
    if (!std::filesystem::exists(theirs)) {
        EXPECT_EQ(json.status, 6);
        EXPECT_EQ(document["result"], "none");
    }
    const Run own = status({"--json"});
    EXPECT_EQ(Json::parse(own.out)["statusFile"], file().string()) << "without --user: $HOME";
    EXPECT_EQ(own.status, 0);

    const Run unknown = status({"--user", "no-such-user-quillary"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.err.find("no-such-user-quillary: no such user"), std::string::npos)
        << unknown.err;
    // An unknown name ends with the same 64 as a wrong --max-age, but with --json a document still
    // goes to standard output, so a reader of the JSON need not parse the error text.
    const Run unknownJson = status({"--json", "--user", "no-such-user-quillary"});
    EXPECT_EQ(unknownJson.status, 64);
    EXPECT_EQ(Json::parse(unknownJson.out, nullptr, false)["result"], "unknownUser")
        << unknownJson.out;
}

// Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody does
// here. An agent that just opened the path would hang until the 20 seconds of status() are over
// and show up as -1 instead of 1.
TEST_F(StatusCommandTest, AFifoInTheStatusFilesPlaceIsRefusedWithoutHanging) {
    // mkfifo creates no parent folders, so they have to exist first.
    std::filesystem::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    const Run fifo = status();
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.out, "");
    EXPECT_NE(fifo.err.find(file().string() + ": cannot read: is a FIFO, not a regular file"),
              std::string::npos)
        << fifo.err;
}

// The address comes from the settings or the user: in the line it may not drive the terminal.
TEST_F(StatusCommandTest, TheLineEscapesControlCharacters) {
    UpdateStatus last;
    last.time = "2024-06-03T14:05:09+02:00";
    last.trigger = "timer";
    last.result = "success";
    last.exitStatus = 0;
    // Holds an escape sequence, a bell, a line feed, U+009B as the bytes C2 9B and U+2028 as E2 80
    // A8. The literal is split after \x9B because a hexadecimal escape takes in all hex digits
    // that follow, and the 2 would become part of it.
    last.address =
        "alice@example.com\x1b]0;owned\x07\n\xC2\x9B"
        "2J\xE2\x80\xA8x";
    ASSERT_TRUE(writeUpdateStatus(file(), last));
    const Run line = status();
    EXPECT_EQ(line.status, 0);
    EXPECT_NE(line.out.find("(alice@example.com\\u001b]0;owned\\u0007\\n\\u009b2J\\u2028x, "),
              std::string::npos)
        << line.out;
    EXPECT_EQ(line.out.find('\x1b'), std::string::npos);
    // find gives the first line feed; when that is also the last character, there is no other.
    EXPECT_EQ(line.out.find('\n'), line.out.size() - 1) << "one line";

    // A signature's name from the server in the first error: the controls that reorder or hide
    // text would make the line say something else.
    last.result = "failure";
    last.exitStatus = 1;
    last.address = "alice@example.com";
    // E2 80 AE is U+202E, which makes a terminal show what follows from right to left, so
    // "fdp.exe" would read as "exe.pdf". The split before fdp keeps its f out of the hexadecimal
    // escape.
    last.errorEntry =
        "Error: failed to create signature \xE2\x80\xAE"
        "fdp.exe\xE2\x81\xA6"
        "x\xE2\x81\xA9\xE2\x80\x8F\xE2\x80\x8E\xE2\x80\xAA\xE2\x80\xA9";
    ASSERT_TRUE(writeUpdateStatus(file(), last));
    const Run reordered = status();
    EXPECT_NE(reordered.out.find("signature \\u202efdp.exe\\u2066x\\u2069\\u200f\\u200e"
                                 "\\u202a\\u2029"),
              std::string::npos)
        << reordered.out;
    EXPECT_EQ(reordered.out.find("\xE2\x80\xAE"), std::string::npos);
}

// The administrator's guide lists every field of the document and every exit status --status
// ends with, as --help names them.
TEST_F(StatusCommandTest, TheAdministratorsGuideDocumentsEveryFieldAndStatus) {
    const std::string guide =
        readFile(std::filesystem::path(QUILLARY_SOURCE_DIR) / "docs" / "admin.md");
    const auto start = guide.find("## The status of the last update");
    ASSERT_NE(start, std::string::npos);
    // Cuts out the section up to the next heading of the same level; "### " headings inside it do
    // not match. If it is the last section, find returns npos, and the length is still larger than
    // what is left, so substr takes the rest.
    const std::string section = guide.substr(start, guide.find("\n## ", start + 1) - start);

    UpdateStatus last;
    last.time = "2024-06-03T14:05:09+02:00";
    last.trigger = "timer";
    last.result = "success";
    last.exitStatus = 0;
    ASSERT_TRUE(writeUpdateStatus(file(), last));
    // One kind of document does not show every field: without an update, for instance, there is no
    // time. The fields are therefore collected from a success, an unknown user and a missing file.
    std::vector<Json> documents;
    for (const auto& run : {status({"--json", "--max-age", "1d"}),
                            status({"--json", "--user", "no-such-user-quillary"})})
        documents.push_back(Json::parse(run.out));
    // Both runs above are over by now; without the file the next run gives the document for
    // "none".
    std::filesystem::remove(file());
    documents.push_back(Json::parse(status({"--json"}).out));
    std::set<std::string> fields;
    for (const Json& document : documents)
        for (const auto& [field, value] : document.items()) fields.insert(field);
    for (const auto& field : fields)
        EXPECT_NE(section.find("| `" + field + "` |"), std::string::npos) << field;

    // Started directly, because status() would put --status in front of --help.
    testing::ChildProcess help(QUILLARY_AGENT_BINARY, {"--help"}, {}, dir / "help",
                               dir / "help.err");
    ASSERT_EQ(help.wait(10s), 0);
    std::istringstream lines(readFile(dir / "help"));
    std::string code;
    std::set<std::string> codes;
    for (std::string line; std::getline(lines, line);) {
        // A line with a digit in its third column starts the entry of a new exit status, and the
        // digits up to the next space are its code. Lines without one continue the entry, so with
        // "  64 ..." followed by an indented line that names --status, 64 is collected. Before the
        // first entry code is empty and nothing counts.
        if (line.size() > 2 && line[2] >= '0' && line[2] <= '9')
            code = line.substr(2, line.find(' ', 2) - 2);
        if (!code.empty() && line.find("--status") != std::string::npos) codes.insert(code);
    }
    // The exact set is fixed, so a new exit status of --status has to be added here, in the help
    // text and in the guide's table.
    EXPECT_EQ(codes, (std::set<std::string>{"0", "1", "2", "3", "6", "7", "64"}));
    for (const auto& c : codes) EXPECT_NE(section.find("| " + c + " |"), std::string::npos) << c;
}

}  // namespace
}  // namespace quillary::admin
