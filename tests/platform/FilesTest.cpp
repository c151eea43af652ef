#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::readFile;
using quillary::testing::TempDir;
using quillary::testing::writeFile;

std::size_t entriesIn(const std::filesystem::path& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

TEST(Files, AtomicWriteReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const auto file = dir / "store.plist";
    writeFile(file, "old");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(writeFileAtomically(file, "new content"));
    EXPECT_EQ(readFile(file), "new content");
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(Files, AFailedAtomicWriteLeavesNothingBehind) {
    TempDir dir;
    std::filesystem::create_directories(dir / "occupied" / "child");
    auto result = writeFileAtomically(dir / "occupied", "content");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().describe().find("occupied"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "occupied" / "child"));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(Files, ReadWholeFileRefusesFilesOverItsLimitAndFolders) {
    TempDir dir;
    writeFile(dir / "big", std::string(1000, 'x'));
    EXPECT_EQ(readWholeFile(dir / "big", 1000).value_or(""), std::string(1000, 'x'));
    EXPECT_FALSE(readWholeFile(dir / "big", 999));
    EXPECT_FALSE(readWholeFile(dir.path()));
    EXPECT_FALSE(readWholeFile(dir / "missing"));
}

}  // namespace
}  // namespace quillary::platform
