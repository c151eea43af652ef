#include <gtest/gtest.h>
#include <sys/stat.h>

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
    logLines({"", "UpdateFrequency: 60.0", "ShowExitMenu: true"});  // the settings summary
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
    logLines({"", "Summary: on", "its own lines"});
    EXPECT_EQ(capturedLog(), readFile(sandbox.logFile()).substr(offset));
    endLogCapture();
    EXPECT_FALSE(isCapturingLog());
    EXPECT_EQ(capturedLog(), "");
    log("after");
    EXPECT_EQ(capturedLog(), "");
}

// The entry's message as it stands in the file and in the capture, stamp removed.
std::string writtenAs(const Sandbox& sandbox, std::string_view message) {
    std::filesystem::remove(sandbox.logFile());
    startLogCapture();
    log(message);
    const std::string text = readFile(sandbox.logFile());
    EXPECT_EQ(capturedLog(), text);
    endLogCapture();
    EXPECT_TRUE(hasLogTimestamp(text));
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one entry, one line";
    return text.substr(21, text.size() - 22);
}

TEST(Log, ControlCharactersAreWrittenAsVisibleEscapes) {
    Sandbox sandbox;
    const std::pair<std::string, std::string> cases[] = {
        {"Found signature: Sales\n2024-03-05 14:07:09  Exiting",
         "Found signature: Sales\\n2024-03-05 14:07:09  Exiting"},
        {"crlf\r\nend", "crlf\\r\\nend"},
        // A tab cannot start a line of its own: it stays as it is.
        {"Creating signature Sales\tEU", "Creating signature Sales\tEU"},
        // C1 controls (CSI, NEL) and the line and paragraph separators.
        {"csi\xC2\x9B"
         "2J nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9 nbsp\xC2\xA0",
         "csi\\u009b2J nel\\u0085 ls\\u2028 ps\\u2029 nbsp\xC2\xA0"},
        {std::string("nul\0soh\x01", 8) + "esc\x1b us\x1f",
         "nul\\u0000soh\\u0001esc\\u001b us\\u001f"},
        {"del\x7f gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 back\\slash",
         "del\x7f gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 back\\slash"},
        // C1 controls (NEL, CSI) and the Unicode line and paragraph separators; U+00A0 and
        // U+2027 beside them stay, as does a lone byte that only looks like one.
        {"nel\xC2\x85 csi\xC2\x9B"
         "2J nbsp\xC2\xA0 ls\xE2\x80\xA8ps\xE2\x80\xA9 hy\xE2\x80\xA7 \x9B",
         "nel\\u0085 csi\\u009b2J nbsp\xC2\xA0 ls\\u2028ps\\u2029 hy\xE2\x80\xA7 \x9B"},
        {"\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
    };
    for (const auto& [message, written] : cases) EXPECT_EQ(writtenAs(sandbox, message), written);
    // Only the lines of a multi-line entry are its own; a line feed inside one is escaped.
    std::filesystem::remove(sandbox.logFile());
    logLines({"", "UserEmailAddress: a\nb"});
    EXPECT_EQ(sandbox.logMessages(), std::vector<std::string>{"\nUserEmailAddress: a\\nb"});
}

TEST(Log, AnEntryIsCutAt64KiBWithTheCountOfWhatWasLeftOut) {
    Sandbox sandbox;
    const std::size_t limit = kMaxLogMessageBytes;
    const std::string euro = "\xE2\x82\xAC";
    const std::string note = " \xE2\x80\xA6 (";
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
        {"one byte over", std::string(limit + 1, 'a'),
         std::string(limit, 'a') + note + "1 more bytes)"},
        {"an answer logged whole", std::string(33'000'000, 'a'),
         std::string(limit, 'a') + note + std::to_string(33'000'000 - limit) + " more bytes)"},
        {"a character across the limit", std::string(limit - 1, 'a') + euro,
         std::string(limit - 1, 'a') + note + "3 more bytes)"},
        {"an escape at the limit", std::string(limit - 2, 'a') + "\n",
         std::string(limit - 2, 'a') + "\\n"},
        {"an escape across the limit", std::string(limit - 1, 'a') + "\n",
         std::string(limit - 1, 'a') + note + "1 more bytes)"},
    };
    for (const auto& c : cases) {
        const std::string written = writtenAs(sandbox, c.message);
        EXPECT_EQ(written.size(), c.written.size()) << c.name;
        EXPECT_TRUE(written == c.written) << c.name << ", ends with: " << written.substr(limit - 8);
    }
}

TEST(Log, AFileOverTheLimitIsKeptAsDotOneAndANewOneBegins) {
    Sandbox sandbox;
    const auto older = sandbox.logFile().string() + ".1";
    setLogSizeLimit(100);
    testing::writeFile(older, "the oldest log\n");
    testing::writeFile(sandbox.logFile(), std::string(99, 'x') + "\n");
    log("at the limit: appended");
    EXPECT_EQ(readFile(sandbox.logFile()).substr(0, 100), std::string(99, 'x') + "\n");
    EXPECT_EQ(readFile(older), "the oldest log\n");
    const std::string full = readFile(sandbox.logFile());
    log("over it: a new log");
    EXPECT_EQ(readFile(older), full) << "the older copy is replaced";
    EXPECT_EQ(sandbox.logMessages(), std::vector<std::string>{"over it: a new log"});

    // The real limit, on a file that only claims the space.
    setLogSizeLimit(kDefaultLogSizeLimit);
    for (const std::uintmax_t size : {kDefaultLogSizeLimit, kDefaultLogSizeLimit + 1}) {
        std::filesystem::remove(older);
        std::filesystem::resize_file(sandbox.logFile(), size);
        log("entry");
        EXPECT_EQ(std::filesystem::exists(older), size > kDefaultLogSizeLimit) << size;
    }
}

TEST(Log, AHeldLogKeepsOneFileForItsEntriesAndLetsGoOfItAtTheEnd) {
    Sandbox sandbox;
    const auto older = sandbox.logFile().string() + ".1";
    setLogSizeLimit(100);
    testing::writeFile(sandbox.logFile(), std::string(200, 'x') + "\n");
    startLogCapture();
    {
        HeldLog held;
        log("first: the full log is rotated before it");
        const HeldLog nested;
        // Another process rotates the log meanwhile: the update's entries stay in one file.
        std::filesystem::rename(sandbox.logFile(), sandbox.logFile().string() + ".moved");
        log("second");
    }
    EXPECT_EQ(readFile(older), std::string(200, 'x') + "\n");
    EXPECT_EQ(
        entryMessages(readFile(sandbox.logFile().string() + ".moved")),
        (std::vector<std::string_view>{"first: the full log is rotated before it", "second"}));
    EXPECT_EQ(
        entryMessages(capturedLog()),
        (std::vector<std::string_view>{"first: the full log is rotated before it", "second"}));
    endLogCapture();
    // Let go of: the next entry opens the log afresh.
    log("third");
    EXPECT_EQ(sandbox.logMessages(), std::vector<std::string>{"third"});
    setLogSizeLimit(kDefaultLogSizeLimit);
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

// A FIFO in the log's place would hang every entry until something read it: the entry is lost
// instead, as for a log that cannot be opened.
TEST(Log, AFifoInTheLogsPlaceLosesTheEntryWithoutHanging) {
    Sandbox sandbox;
    const auto fifo = sandbox.home() / "agent.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    setLogFilePath(fifo);
    ::testing::internal::CaptureStdout();
    log("lost");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "logging failed\n");
}

}  // namespace
}  // namespace quillary
