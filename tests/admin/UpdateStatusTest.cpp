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
    return status;
}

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
  "durationSeconds": 0.813
}
)");
    auto parsed = parseUpdateStatus(updateStatusJson(sample()));
    ASSERT_TRUE(parsed) << parsed.error().describe();
    UpdateStatus expected = sample();
    expected.durationSeconds = 0.813;
    EXPECT_EQ(*parsed, expected);
}

TEST(UpdateStatus, OneLineForMonitoring) {
    EXPECT_EQ(updateStatusLine(sample()),
              "success 2024-06-03T14:05:09+02:00 timer: 2 created, 1 unchanged, 1 removed "
              "(alice@example.com via signatures.example.com:5757, 0.8 s)");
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
}

TEST(UpdateStatus, RefusesDocumentsItCannotRead) {
    const std::string valid = updateStatusJson(sample());
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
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
    tzset();
}

TEST(UpdateStatus, TheFileIsReplacedWhole) {
    TempDir dir;
    const auto file = dir / "Library" / "Logs" / "Corvane Quillary Agent.status.json";
    ASSERT_TRUE(writeUpdateStatus(file, sample())) << "the folder is created";
    UpdateStatus next = sample();
    next.result = "failure";
    next.exitStatus = 1;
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
    ASSERT_TRUE(writeUpdateStatus(file, sample()));
    UpdateStatus next = sample();
    next.result = "failure";
    next.exitStatus = 1;
    next.created.assign(200, std::string(100, 'n'));  // larger than the old one
    platform::Result<void> written;
    if (mounted) {
        std::string filler(4096, 'f');
        std::FILE* fill = std::fopen((logs / "filler").c_str(), "w");
        ASSERT_NE(fill, nullptr);
        while (std::fwrite(filler.data(), 1, filler.size(), fill) == filler.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
        written = writeUpdateStatus(file, next);
        EXPECT_FALSE(std::filesystem::exists(file)) << "no stale success stays";
        ::umount2(logs.c_str(), MNT_DETACH);
    } else {
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &small);
        written = writeUpdateStatus(file, next);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(std::filesystem::exists(file)) << "no stale success stays";
    }
    ASSERT_FALSE(written) << (mounted ? "on tmpfs" : "under a size limit");
    EXPECT_NE(written.error().describe().find(file.string()), std::string::npos)
        << written.error().describe();
}

}  // namespace
}  // namespace quillary::admin
