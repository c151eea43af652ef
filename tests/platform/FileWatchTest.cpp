// Watching a few files for a change without polling: appearing under folders that do not exist
// yet, replacement by rename, removal, and events that change nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "platform/linux/FileWatch.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using namespace std::chrono_literals;

// Runs `waitForChange` on a thread while `act` changes the files; stops the wait after `limit`.
std::optional<FileWatch::Change> changeAfter(FileWatch& watch, const std::function<void()>& act,
                                             std::chrono::milliseconds limit = 5s) {
    int stop[2];
    EXPECT_EQ(::pipe(stop), 0);
    auto waited = std::async(std::launch::async, [&] { return watch.waitForChange(stop[0]); });
    act();
    if (waited.wait_for(limit) != std::future_status::ready) {
        [[maybe_unused]] auto written = ::write(stop[1], "x", 1);
    }
    auto change = waited.get();
    ::close(stop[0]);
    ::close(stop[1]);
    return change;
}

TEST(FileWatch, NoticesAFileAppearChangeAndGo) {
    testing::TempDir root;
    const auto file = root / "machine" / "Corvane" / "Quillary Agent" / "settings.txt";
    const auto other = root / "other.txt";
    struct Case {
        const char* what;
        std::function<void()> act;
        bool existed;
        bool exists;
    };
    const Case cases[] = {
        // Each missing folder is watched for in the nearest one that exists.
        {"appears under folders made one by one",
         [&] {
             for (auto folder :
                  {root / "machine", root / "machine" / "Corvane", file.parent_path()}) {
                 std::filesystem::create_directory(folder);
                 std::this_thread::sleep_for(50ms);
             }
             testing::writeFile(file, "a=1\n");
         },
         false, true},
        {"is replaced by a rename",
         [&] {
             testing::writeFile(root / "new.txt", "a=2\n");
             std::filesystem::rename(root / "new.txt", file);
         },
         true, true},
        {"has its mode changed",
         [&] { std::filesystem::permissions(file, std::filesystem::perms::owner_read); }, true,
         true},
        {"goes with its folder", [&] { std::filesystem::remove_all(root / "machine"); }, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileWatch watch({other, file});
        ASSERT_TRUE(watch.ok()) << watch.error().describe();
        const auto change = changeAfter(watch, c.act);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->file, file);
        EXPECT_EQ(change->existed, c.existed);
        EXPECT_EQ(change->exists, c.exists);
    }
}

TEST(FileWatch, EventsThatChangeNoWatchedFileOrItsContentAreNoChange) {
    testing::TempDir root;
    const auto file = root / "settings.txt";
    testing::writeFile(file, "a=1\n");
    FileWatch watch({file, root / "missing" / "settings.plist"});
    ASSERT_TRUE(watch.ok());
    const auto change = changeAfter(
        watch,
        [&] {
            testing::writeFile(root / "neighbour.txt", "x");
            // A configuration tool that rewrites the file as it was, in place and by rename.
            testing::writeFile(file, "a=1\n");
            testing::writeFile(root / "copy.txt", "a=1\n");
            std::filesystem::rename(root / "copy.txt", file);
            std::filesystem::create_directory(root / "unrelated");
            std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now());
            std::filesystem::remove(root / "neighbour.txt");
        },
        1500ms);
    EXPECT_FALSE(change) << change->file;
    EXPECT_FALSE(std::filesystem::exists(root / "missing")) << "the watch makes no folder";
}

}  // namespace
}  // namespace quillary::platform
