/*
 * Checks the lifetime of a temporary directory: two made with the same prefix get different paths,
 * and leaving the scope deletes the directory with the nested file in it.
 */
#include <gtest/gtest.h>

#include "platform/TemporaryDirectory.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

TEST(TemporaryDirectory, IsFreshAndGoesWithItsContents) {
    std::filesystem::path kept;
    {
        const TemporaryDirectory first("quillary-temporary-");
        const TemporaryDirectory second("quillary-temporary-");
        ASSERT_FALSE(first.path().empty());
        EXPECT_NE(first.path(), second.path());
        EXPECT_TRUE(std::filesystem::is_directory(first.path()));
        EXPECT_TRUE(first.path().filename().string().starts_with("quillary-temporary-"));
        quillary::testing::writeFile(first.path() / "deep" / "file", "x");
        // Copied out because the object is gone by the time the path is checked. The file one
        // folder down means that removing an empty directory would not be enough.
        kept = first.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace quillary::platform
