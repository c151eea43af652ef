// The status file's document, its one-line form and how it is written.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "admin/UpdateStatus.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;

// Checks the status functions directly, without starting the agent: the JSON document and back,
// the single line, the step from an UpdateResult, times as text, and the file on disk. Tests take
// the filled record of sample() and alter single fields, or search its JSON for exact text, so a
// value changed here must be followed there. Its 0.8125 s shows both roundings, 0.813 in the
// document and 0.8 in the line. The time zone and the file size limit that some tests set apply to
// the whole process.
UpdateStatus sample() {
    UpdateStatus status;
    status.time = "2024-06-03T14:05:09+02:00";
    status.trigger = "timer";
    status.result = "success";
    status.exitStatus = 0;
    status.server = "signatures.example.com";
    status.port = 5757;
    status.address = "alice@example.com";
    status.created = {"Default New Email Signature", "Alice Sales"};
    status.unchanged = {"Default Reply Forward Email Signature"};
    status.removed = {"Old Banner"};
    status.durationSeconds = 0.8125;
    status.errorEntry = "Error: cannot get Outlook version";
    status.agentVersion = "1.0.0.1";
    status.lastSuccess = "2024-06-03T14:05:09+02:00";
    return status;
}

// Compares the full text, so the order of fields, the indentation, empty values and the final line
// feed are all part of the format.
TEST(UpdateStatus, TheDocumentIsStable) {
    EXPECT_EQ(updateStatusJson(sample()), R"({
  "format": 1,
  "time": "2024-06-03T14:05:09+02:00",
  "trigger": "timer",
  "result": "success",
  "exitStatus": 0,
  "server": "signatures.example.com",
  "port": 5757,
  "address": "alice@example.com",
  "created": [
    "Default New Email Signature",
    "Alice Sales"
  ],
  "unchanged": [
    "Default Reply Forward Email Signature"
  ],
  "removed": [
    "Old Banner"
  ],
  "removedAll": false,
  "durationSeconds": 0.813,
  "error": "",
  "errorEntry": "Error: cannot get Outlook version",
  "agentVersion": "1.0.0.1",
  "lastSuccess": "2024-06-03T14:05:09+02:00"
}
)");
    auto parsed = parseUpdateStatus(updateStatusJson(sample()));
    ASSERT_TRUE(parsed) << parsed.error().describe();
    UpdateStatus expected = sample();
    // Three decimals are written, so 0.8125 comes back as 0.813; the other fields return
    // unchanged.
    expected.durationSeconds = 0.813;
    EXPECT_EQ(*parsed, expected);
}

// An earlier agent's file has no error, version or last success: it still reads.
TEST(UpdateStatus, ADocumentOfAnEarlierAgentReads) {
    std::string text = updateStatusJson(sample());
    // Cuts from the comma before "error" up to the closing brace, which takes errorEntry,
    // agentVersion and lastSuccess along. With the comma gone, durationSeconds ends the object and
    // the text stays valid JSON. Array ends are indented, so the first "\n}" is the end of the
    // document.
    text.replace(text.find(",\n  \"error\""), text.find("\n}") - text.find(",\n  \"error\""), "");
    ASSERT_EQ(text.find("lastSuccess"), std::string::npos) << text;
    const auto parsed = parseUpdateStatus(text);
    ASSERT_TRUE(parsed) << parsed.error().describe();
    EXPECT_EQ(parsed->errorEntry, "");
    EXPECT_EQ(parsed->lastSuccess, "");
    EXPECT_EQ(parsed->address, "alice@example.com");
    std::string wrong = updateStatusJson(sample());
    // 25 is the length of the text replaced. A newer field may be missing, but one that is present
    // must have the right type.
    wrong.replace(wrong.find("\"agentVersion\": \"1.0.0.1\""), 25, "\"agentVersion\": 1");
    EXPECT_FALSE(parseUpdateStatus(wrong)) << wrong;
}

// What a failed update told the user, and the last success, which a failure keeps.
TEST(UpdateStatus, AFailureSaysWhyAndKeepsTheLastSuccess) {
    const auto end = testing::utcTime(2024, 6, 3, 13, 0, 0);
    UpdateStatus succeeded = sample();
    succeeded.lastSuccess = "2024-06-03T14:05:09+02:00";
    UpdateStatus failedAfterIt = sample();
    failedAfterIt.result = "failure";
    failedAfterIt.time = "2024-06-03T14:35:09+02:00";
    failedAfterIt.lastSuccess = "2024-06-03T14:05:09+02:00";
    UpdateStatus neverSucceeded = failedAfterIt;
    neverSucceeded.lastSuccess = "";
    struct Case {
        const char* name;
        UpdateOutcome outcome;
        std::string alert, firstError;
        std::optional<UpdateStatus> previous;
        std::string error, lastSuccess;
    };
    const std::string now = statusTime(end);
    // error is the alert, or the first error entry when there is no alert, and stays empty on a
    // success even with an entry. lastSuccess is the update's own end on a success, otherwise the
    // value carried over from previous, and empty when there is no previous status.
    const Case cases[] = {
        {"a success", UpdateOutcome::success, "", "Error: cannot get Outlook version",
         failedAfterIt, "", now},
        {"the alert's text", UpdateOutcome::failure, "Fetching signature failed",
         "Error: No response from server", succeeded, "Fetching signature failed",
         "2024-06-03T14:05:09+02:00"},
        {"no alert: the first error entry", UpdateOutcome::failure, "",
         "Error: Update signatures stopped because the agent is terminating", failedAfterIt,
         "Error: Update signatures stopped because the agent is terminating",
         "2024-06-03T14:05:09+02:00"},
        {"nothing assigned", UpdateOutcome::nothingAssigned,
         "No Outlook signatures are assigned to your email address a@example.com.", "",
         neverSucceeded, "No Outlook signatures are assigned to your email address a@example.com.",
         ""},
        {"the first update", UpdateOutcome::unusableConfiguration,
         "Missing SignatureServerAddress configuration. Unable to update signatures.", "",
         std::nullopt, "Missing SignatureServerAddress configuration. Unable to update signatures.",
         ""},
    };
    for (const Case& c : cases) {
        UpdateResult result;
        result.outcome = c.outcome;
        result.alert = c.alert;
        result.firstError = c.firstError;
        const UpdateStatus status = updateStatusOf(result, end, c.previous);
        EXPECT_EQ(status.error, c.error) << c.name;
        EXPECT_EQ(status.errorEntry, c.firstError) << c.name;
        EXPECT_EQ(status.lastSuccess, c.lastSuccess) << c.name;
        EXPECT_EQ(status.agentVersion, agentVersion()) << c.name;
    }
    // The loop compares with agentVersion() itself; this ties that function to the version of the
    // build.
    EXPECT_EQ(agentVersion(), QUILLARY_VERSION);
}

TEST(UpdateStatus, OneLineForMonitoring) {
    // The sample has an errorEntry, but on a success the line leaves it out.
    EXPECT_EQ(updateStatusLine(sample()),
              "success 2024-06-03T14:05:09+02:00 timer: 2 created, 1 unchanged, 1 removed "
              "(alice@example.com via signatures.example.com:5757, 0.8 s)");
    // Without a server and an address the brackets hold the duration alone.
    UpdateStatus early;
    early.time = "2024-06-03T14:05:09+02:00";
    early.trigger = "menu";
    early.result = "unusableConfiguration";
    early.exitStatus = 3;
    EXPECT_EQ(updateStatusLine(early),
              "unusableConfiguration 2024-06-03T14:05:09+02:00 menu: 0 created, 0 unchanged, 0 "
              "removed (0.0 s)");
    UpdateStatus all = sample();
    all.removedAll = true;
    all.address.clear();
    EXPECT_NE(updateStatusLine(all).find(
                  "1 removed, all others removed first (via signatures.example.com:5757, 0.8 s)"),
              std::string::npos)
        << updateStatusLine(all);
    // A failure appends its reasons after a colon, parted by semicolons: error, errorEntry, then
    // the last success.
    UpdateStatus failed = sample();
    failed.result = "failure";
    failed.exitStatus = 1;
    failed.created.clear();
    failed.unchanged.clear();
    failed.removed.clear();
    failed.error = "Fetching signature failed";
    failed.errorEntry = "Error: No response from server";
    EXPECT_EQ(updateStatusLine(failed),
              "failure 2024-06-03T14:05:09+02:00 timer: 0 created, 0 unchanged, 0 removed "
              "(alice@example.com via signatures.example.com:5757, 0.8 s): Fetching signature "
              "failed; Error: No response from server; last success 2024-06-03T14:05:09+02:00");
    // The same text in both fields is printed once, and without a last success the line ends
    // there.
    failed.errorEntry = failed.error;
    failed.lastSuccess.clear();
    EXPECT_TRUE(updateStatusLine(failed).ends_with("0.8 s): Fetching signature failed"))
        << updateStatusLine(failed);
}

TEST(UpdateStatus, ReadsTheTimesItWrites) {
    const auto time = testing::utcTime(2024, 6, 3, 12, 5, 9);
    // Four spellings of one instant: 14:05:09 less 2 h and 08:35:09 plus 3 h 30 min are both
    // 12:05:09 UTC.
    for (const char* text : {"2024-06-03T12:05:09+00:00", "2024-06-03T14:05:09+02:00",
                             "2024-06-03T08:35:09-03:30", "2024-06-03T12:05:09Z"})
        EXPECT_EQ(parseStatusTime(text), time) << text;
    // Refused in turn: empty text, no time, no offset, a day and an hour that do not exist, an
    // offset without its colon, trailing text, a space for the T, and a letter O in the year.
    for (const char* text :
         {"", "2024-06-03", "2024-06-03T12:05:09", "2024-02-30T12:05:09Z", "2024-06-03T24:05:09Z",
          "2024-06-03T12:05:09+0200", "2024-06-03T12:05:09+02:00x", "2024-06-03 12:05:09Z",
          "2O24-06-03T12:05:09Z"})
        EXPECT_FALSE(parseStatusTime(text)) << text;
    // A TZ value counts offsets west of UTC as positive, so 3:30 means -03:30. tzset makes the C
    // library take up the change.
    ScopedEnv tz("TZ", "<-0330>3:30");
    tzset();
    EXPECT_EQ(parseStatusTime(statusTime(time)), time) << "what the agent writes reads back";
    tzset();
}

TEST(UpdateStatus, RefusesDocumentsItCannotRead) {
    const std::string valid = updateStatusJson(sample());
    // Changes the first match of from in a copy of the valid document. If from does not occur,
    // find gives npos and replace throws, so a changed format fails the test instead of leaving a
    // case that checks nothing.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Some numbers would look harmless after a narrowing conversion: 65536 becomes 0 in 16 bits,
    // 4294967297 becomes 1 in 32 bits, and 18446744073709551615 becomes -1 as a signed 64-bit
    // value. removedAll is required, unlike the newer fields that may be missing.
    for (const std::string& text :
         {std::string("not json"), std::string("[]"), replaced("\"format\": 1", "\"format\": 2"),
          replaced("\"port\": 5757", "\"port\": \"5757\""),
          replaced("  \"removedAll\": false,\n", ""), valid.substr(0, valid.size() / 2),
          // Values beyond what the fields hold, which get<int>() would take out of range, and
          // exit statuses a shell would read as another (256 as 0).
          replaced("\"exitStatus\": 0", "\"exitStatus\": 1e300"),
          replaced("\"exitStatus\": 0", "\"exitStatus\": 256"),
          replaced("\"exitStatus\": 0", "\"exitStatus\": -1"),
          replaced("\"exitStatus\": 0", "\"exitStatus\": 18446744073709551615"),
          replaced("\"exitStatus\": 0", "\"exitStatus\": 0.5"),
          replaced("\"port\": 5757", "\"port\": -1e19"),
          replaced("\"port\": 5757", "\"port\": 65536"),
          replaced("\"port\": 5757", "\"port\": 4294967297"),
          replaced("\"durationSeconds\": 0.813", "\"durationSeconds\": 1e308"),
          replaced("\"durationSeconds\": 0.813", "\"durationSeconds\": -1")}) {
        EXPECT_FALSE(parseUpdateStatus(text)) << text;
    }
}

TEST(UpdateStatus, TimesCarryTheirOffset) {
    // The second zone is UTC+1 with summer time in June, hence +02:00. UTC itself is written as
    // +00:00, not Z, though the parser reads both.
    const std::pair<const char*, const char*> zones[] = {
        {"UTC0", "2024-06-03T12:05:09+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-06-03T14:05:09+02:00"},
        {"<-0330>3:30", "2024-06-03T08:35:09-03:30"},
    };
    const auto time = testing::utcTime(2024, 6, 3, 12, 5, 9);
    for (const auto& [zone, expected] : zones) {
        ScopedEnv tz("TZ", zone);
        tzset();
        EXPECT_EQ(statusTime(time), expected) << zone;
    }
    // Placed after the loop, where the last ScopedEnv has ended, so that the C library reads TZ as
    // it stands outside.
    tzset();
}

TEST(UpdateStatus, TheFileIsReplacedWhole) {
    TempDir dir;
    const auto file = dir / "Library" / "Logs" / "Corvane Quillary Agent.status.json";
    ASSERT_TRUE(writeUpdateStatus(file, sample())) << "the folder is created";
    UpdateStatus next = sample();
    next.result = "failure";
    next.exitStatus = 1;
    // Makes the new document shorter than the old one, so leftovers of the old text would show in
    // the comparison.
    next.created.clear();
    ASSERT_TRUE(writeUpdateStatus(file, next));
    EXPECT_EQ(readFile(file), updateStatusJson(next));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path(), file) << "no temporary file stays";
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// A full disk: the new status cannot be written, and the old success must not stand for it.
// On a small tmpfs of its own where the suite may mount one (it runs as root), else the
// write is made to fail by a file size limit.
TEST(UpdateStatus, AStatusThatCannotBeWrittenTakesTheOldOneAway) {
    TempDir dir;
    const auto logs = dir / "Logs";
    std::filesystem::create_directories(logs);
    const bool mounted = ::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=64k") == 0;
    const auto file = logs / "Corvane Quillary Agent.status.json";
    // Written after the mount, which would hide a file already in the folder.
    ASSERT_TRUE(writeUpdateStatus(file, sample()));
    UpdateStatus next = sample();
    next.result = "failure";
    next.exitStatus = 1;
    // The names alone take 20,000 characters, well over the 4096 bytes allowed below.
    next.created.assign(200, std::string(100, 'n'));  // larger than the old one
    platform::Result<void> written;
    if (mounted) {
        std::string filler(4096, 'f');
        std::FILE* fill = std::fopen((logs / "filler").c_str(), "w");
        ASSERT_NE(fill, nullptr);
        // stdio buffers its output, so a full disk may show in the flush rather than in the write;
        // the loop ends at the first failure of either.
        while (std::fwrite(filler.data(), 1, filler.size(), fill) == filler.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
        written = writeUpdateStatus(file, next);
        // Checked before the unmount, which would take the file out of sight in any case.
        EXPECT_FALSE(std::filesystem::exists(file)) << "no stale success stays";
        ::umount2(logs.c_str(), MNT_DETACH);
    } else {
        // A write past the limit raises SIGXFSZ, which ends the process by default; with the
        // signal ignored the write fails with an error instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Lowers the soft limit alone, so the process can raise it again without privileges. It is
        // in force for this one write because it applies to the other files of the test process
        // too.
        small.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &small);
        written = writeUpdateStatus(file, next);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(std::filesystem::exists(file)) << "no stale success stays";
    }
    // Comes after the mount or the limit is undone, as a failed ASSERT leaves the function at
    // once.
    ASSERT_FALSE(written) << (mounted ? "on tmpfs" : "under a size limit");
    EXPECT_NE(written.error().describe().find(file.string()), std::string::npos)
        << written.error().describe();
}

}  // namespace
}  // namespace quillary::admin
