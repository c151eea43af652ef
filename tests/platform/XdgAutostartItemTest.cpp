#include <gtest/gtest.h>

#include "platform/linux/XdgAutostartItem.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::readFile;
using quillary::testing::ScopedEnv;
using quillary::testing::TempDir;

TEST(XdgAutostartItem, InstallsAndRemovesTheEntryUnderTheConfigFolder) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    XdgAutostartItem item("Quillary Agent", {"/opt/quillary/bin/quillary-agent"});
    EXPECT_EQ(XdgAutostartItem::entryPath(),
              dir / "config" / "autostart" / "quillary-agent.desktop");
    EXPECT_FALSE(item.isInstalled());
    ASSERT_TRUE(item.install());
    EXPECT_TRUE(item.isInstalled());
    EXPECT_EQ(readFile(XdgAutostartItem::entryPath()),
              "[Desktop Entry]\nType=Application\nName=Quillary Agent\n"
              "Exec=\"/opt/quillary/bin/quillary-agent\"\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(item.isInstalled());
    EXPECT_TRUE(item.remove()) << "removing a missing entry succeeds";
}

TEST(XdgAutostartItem, FoldersItCreatesArePrivateAndOthersKeepTheirMode) {
    const auto mode = [](const std::filesystem::path& folder) {
        return std::filesystem::status(folder).permissions() & std::filesystem::perms::all;
    };
    using std::filesystem::perms;
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "missing" / "config").string());
    ASSERT_TRUE(XdgAutostartItem("Quillary Agent", {"agent"}).install());
    EXPECT_EQ(mode(dir / "missing"), perms::owner_all);
    EXPECT_EQ(mode(dir / "missing" / "config"), perms::owner_all);
    EXPECT_EQ(mode(dir / "missing" / "config" / "autostart"), perms::owner_all);

    std::filesystem::create_directories(dir / "shared");
    std::filesystem::permissions(dir / "shared", perms::owner_all | perms::group_read |
                                                     perms::group_exec | perms::others_read |
                                                     perms::others_exec);
    ScopedEnv existing("XDG_CONFIG_HOME", (dir / "shared").string());
    ASSERT_TRUE(XdgAutostartItem("Quillary Agent", {"agent"}).install());
    EXPECT_EQ(mode(dir / "shared"), perms::owner_all | perms::group_read | perms::group_exec |
                                        perms::others_read | perms::others_exec);
    EXPECT_EQ(mode(dir / "shared" / "autostart"), perms::owner_all);
}

TEST(XdgAutostartItem, QuotesArgumentsSoNothingIsExpandedOrSplit) {
    XdgAutostartItem item("Name\nInjected=1", {"/path with space/agent", "a\"b$c`d\\e%f\ng"});
    const std::string text = item.entryText();
    EXPECT_NE(text.find("Name=Name Injected=1\n"), std::string::npos) << "the name stays one line";
    EXPECT_NE(text.find("Exec=\"/path with space/agent\" \"a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%fg\"\n"),
              std::string::npos)
        << text;
}

TEST(XdgAutostartItem, FallsBackToDotConfigUnderHome) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(XdgAutostartItem::entryPath(),
              dir / ".config" / "autostart" / "quillary-agent.desktop");
}

}  // namespace
}  // namespace quillary::platform
