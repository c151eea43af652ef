/*
 * Sets environment variables and checks which library folders follow from them.
 */
#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::ScopedEnv;

TEST(Paths, MachineLibraryIsEtcOnLinuxUnlessTheEnvironmentNamesOne) {
    // A variable that is set but empty counts as unset and gives /etc, so a blank export cannot
    // lead to an empty path.
    const std::pair<std::optional<std::string>, std::filesystem::path> cases[] = {
        {std::nullopt, "/etc"},
        {"", "/etc"},
        {"/srv/quillary", "/srv/quillary"},
    };
    for (const auto& [value, expected] : cases) {
        ScopedEnv machine("QUILLARY_MACHINE_LIBRARY", value);
        EXPECT_EQ(machineLibraryDirectory(), expected) << value.value_or("(unset)");
    }
}

TEST(Paths, TheUserLibraryIsUnderHome) {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(userLibraryDirectory(), "/home/someone/Library");
    EXPECT_EQ(applicationSupportDirectory(), "/home/someone/Library/Application Support");
}

}  // namespace
}  // namespace quillary::platform
