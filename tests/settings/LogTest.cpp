#include <gtest/gtest.h>

#include "settings/Log.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using testing::hasLogTimestamp;
using testing::readFile;
using testing::Sandbox;

TEST(Log, WritesStampedEntriesInCallOrderAndCreatesTheLogsFolder) {
    Sandbox sandbox;
    ASSERT_FALSE(std::filesystem::exists(sandbox.logFile().parent_path()));
    log("first");
    log("");
    log("\nUpdateFrequency: 60.0\nShowExitMenu: true");
    log("last");
    const std::string text = readFile(sandbox.logFile());
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(hasLogTimestamp(lines[0]));
    EXPECT_EQ(lines[0].substr(19), "  first");
    EXPECT_EQ(lines[1].size(), 21u) << "an empty message leaves the stamp and two blanks";
    EXPECT_EQ(lines[2].substr(19), "  ") << "a message starting with a line feed";
    EXPECT_EQ(lines[3], "UpdateFrequency: 60.0");
    EXPECT_EQ(lines[4], "ShowExitMenu: true");
    EXPECT_EQ(lines[5].substr(19), "  last");
    EXPECT_TRUE(text.ends_with("last\n"));
    EXPECT_EQ(logFilePath(), sandbox.logFile());
}

TEST(Log, CaptureHoldsExactlyWhatWasAppendedSinceItStarted) {
    Sandbox sandbox;
    log("before the capture");
    const std::size_t offset = readFile(sandbox.logFile()).size();
    startLogCapture();
    EXPECT_TRUE(isCapturingLog());
    log("Update signatures started");
    log("two\nlines");
    EXPECT_EQ(capturedLog(), readFile(sandbox.logFile()).substr(offset));
    endLogCapture();
    EXPECT_FALSE(isCapturingLog());
    EXPECT_EQ(capturedLog(), "");
    log("after");
    EXPECT_EQ(capturedLog(), "");
}

TEST(Log, AnUnwritableFileLosesTheEntryAndCapturesNothing) {
    Sandbox sandbox;
    // The log's folder is a file, so the log cannot be opened, even by root.
    testing::writeFile(sandbox.home() / "blocker", "");
    setLogFilePath(sandbox.home() / "blocker" / "agent.log");
    startLogCapture();
    ::testing::internal::CaptureStdout();
    log("lost");
    log("lost too");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "logging failed\nlogging failed\n");
    EXPECT_EQ(capturedLog(), "");
}

}  // namespace
}  // namespace quillary
