// The built agent's --status: what it prints and exits with for the status file in a
// temporary HOME.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "admin/UpdateStatus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class StatusCommandTest : public ::testing::Test {
  protected:
    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    Run status(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), "--status");
        testing::ChildProcess agent(QUILLARY_AGENT_BINARY, extra, {{"HOME", home.string()}},
                                    dir / "out", dir / "err");
        return {agent.wait(20s).value_or(-1), readFile(dir / "out"), readFile(dir / "err")};
    }
    std::filesystem::path file() const {
        return home / "Library" / "Logs" / "Corvane Quillary Agent.status.json";
    }

    TempDir dir;
    std::filesystem::path home = dir / "home";
};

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
        EXPECT_EQ(line.out, updateStatusLine(last) + "\n");
        EXPECT_EQ(line.err, "");
        const Run json = status({"--json"});
        EXPECT_EQ(json.status, exitStatus) << result;
        EXPECT_EQ(json.out, readFile(file())) << "the document as the agent wrote it";
    }
}

TEST_F(StatusCommandTest, SaysSoWhenThereIsNoReadableStatus) {
    Run none = status();
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no update has run for this user yet"), std::string::npos) << none.err;

    writeFile(file(), "{\"format\": 1, \"result\": \"success\"}");
    Run torn = status();
    EXPECT_EQ(torn.status, 1);
    EXPECT_EQ(torn.out, "");
    EXPECT_NE(torn.err.find("cannot read the status file"), std::string::npos) << torn.err;
}

TEST_F(StatusCommandTest, AFifoInTheStatusFilesPlaceIsRefusedWithoutHanging) {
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
    EXPECT_EQ(line.out.find('\n'), line.out.size() - 1) << "one line";
}

}  // namespace
}  // namespace quillary::admin
