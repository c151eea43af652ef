/*
 * Checks how the agent's desktop autostart entry is written, read and removed, working on real
 * files. The path lookups take no arguments, so every test that touches files first points the XDG
 * variables or HOME into a TempDir through ScopedEnv. The plain tests cover the user's own entry:
 * its path, exact text, folder modes and quoting. The SystemAutostartTest fixture adds folders for
 * a package's entry and checks how the two combine: remove() has to leave a hidden user entry when
 * a system entry is active, and install() deletes that override again.
 */
#include <gtest/gtest.h>

#include "platform/linux/XdgAutostartItem.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::readFile;
using quillary::testing::ScopedEnv;
using quillary::testing::TempDir;
using quillary::testing::writeFile;

TEST(XdgAutostartItem, InstallsAndRemovesTheEntryUnderTheConfigFolder) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    // This folder is never created, so no system entry exists. Without the setting, an entry
    // installed on the machine could make isInstalled() true and turn remove() into writing an
    // override.
    ScopedEnv system("XDG_CONFIG_DIRS", (dir / "system").string());
    XdgAutostartItem item("Quillary Agent", {"/opt/quillary/bin/quillary-agent"});
    EXPECT_EQ(XdgAutostartItem::entryPath(),
              dir / "config" / "autostart" / "quillary-agent.desktop");
    EXPECT_FALSE(item.isInstalled());
    ASSERT_TRUE(item.install());
    EXPECT_TRUE(item.isInstalled());
    // The whole text is compared, which pins the key order, the final newline and the quotes
    // around a program path that has no spaces.
    EXPECT_EQ(readFile(XdgAutostartItem::entryPath()),
              "[Desktop Entry]\nType=Application\nName=Quillary Agent\n"
              "Exec=\"/opt/quillary/bin/quillary-agent\"\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(item.isInstalled());
    EXPECT_TRUE(item.remove()) << "removing a missing entry succeeds";
}

TEST(XdgAutostartItem, FoldersItCreatesArePrivateAndOthersKeepTheirMode) {
    // The mask keeps only the nine read, write and execute bits, so a set-group-ID or sticky bit
    // on a folder does not disturb the comparison.
    const auto mode = [](const std::filesystem::path& folder) {
        return std::filesystem::status(folder).permissions() & std::filesystem::perms::all;
    };
    using std::filesystem::perms;
    TempDir dir;
    // Two levels above autostart are absent here, and each created level must be 0700, not just
    // the last one.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "missing" / "config").string());
    ASSERT_TRUE(XdgAutostartItem("Quillary Agent", {"agent"}).install());
    EXPECT_EQ(mode(dir / "missing"), perms::owner_all);
    EXPECT_EQ(mode(dir / "missing" / "config"), perms::owner_all);
    EXPECT_EQ(mode(dir / "missing" / "config" / "autostart"), perms::owner_all);

    // The mode is set explicitly to 0755, because what create_directories gives depends on the
    // umask of the test run.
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
    // In the name a newline becomes a space; kept as it is, it would start a second key,
    // Injected=1. In an argument the newline is dropped.
    XdgAutostartItem item("Name\nInjected=1", {"/path with space/agent", "a\"b$c`d\\e%f\ng"});
    const std::string text = item.entryText();
    EXPECT_NE(text.find("Name=Name Injected=1\n"), std::string::npos) << "the name stays one line";
    // Two layers of escaping add up. Quoting puts a backslash before a double quote, dollar sign,
    // backquote or backslash, then the string rule for desktop files doubles every backslash. So a
    // dollar sign gets two backslashes in front and one backslash becomes four. A percent sign is
    // doubled because a single one starts a field code.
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

// A package's entry for every user: the user's own entry of the same name overrides it.
class SystemAutostartTest : public ::testing::Test {
  protected:
    // Builds the path only and creates nothing, so each test decides which of the two folders
    // holds an entry.
    std::filesystem::path systemEntry(std::string_view folder) const {
        return dir / std::string(folder) / "autostart" / "quillary-agent.desktop";
    }
    std::string userEntry() const { return readFile(XdgAutostartItem::entryPath()); }
    bool userEntryExists() const { return std::filesystem::exists(XdgAutostartItem::entryPath()); }

    // Must stay the first member: the initialisers of config and system below use it, and members
    // are built in declaration order.
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    // The relative path in front must be passed over, as the base directory rules demand. After
    // it, first outranks second.
    ScopedEnv system{"XDG_CONFIG_DIRS",
                     "relative/xdg:" + (dir / "first").string() + ":" + (dir / "second").string()};
    XdgAutostartItem item{"Quillary Agent", {"/usr/bin/quillary-agent"}};
};

// Walks one item through four states in order: system entry only, hidden override, override
// deleted, and a full user entry beside the system's. Each step relies on the files left by the
// one before.
TEST_F(SystemAutostartTest, UncheckingHidesTheSystemEntryAndCheckingRemovesTheOverride) {
    writeFile(systemEntry("second"), "[Desktop Entry]\nType=Application\nExec=quillary-agent\n");
    EXPECT_EQ(XdgAutostartItem::systemEntryPath(), systemEntry("second"));
    EXPECT_TRUE(item.isInstalled()) << "the system's entry starts the agent";

    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(item.isInstalled());
    EXPECT_TRUE(XdgAutostartItem::isHiddenEntry(userEntry())) << userEntry();
    // The override is the complete entry plus the Hidden key, not a stub with that key alone.
    EXPECT_EQ(userEntry(), item.entryText(true));
    EXPECT_NE(userEntry().find("\nHidden=true\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(systemEntry("second"))) << "the package's file stays";

    ASSERT_TRUE(item.install());
    EXPECT_FALSE(userEntryExists()) << "no override: the system's entry applies again";
    EXPECT_TRUE(item.isInstalled());

    // A full entry of the user's own also starts the agent; unchecking turns it into the override.
    writeFile(XdgAutostartItem::entryPath(), item.entryText());
    EXPECT_TRUE(item.isInstalled());
    // Deleting the user's file would not be enough here, since the system's entry would then start
    // the agent again.
    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(item.isInstalled());
}

TEST_F(SystemAutostartTest, TheFirstFolderHoldingTheEntryDecides) {
    writeFile(systemEntry("second"), "[Desktop Entry]\nType=Application\nExec=quillary-agent\n");
    writeFile(systemEntry("first"), "[Desktop Entry]\nHidden = true\n");
    EXPECT_EQ(XdgAutostartItem::systemEntryPath(), std::nullopt)
        << "a hidden entry in a more important folder switches the later one off";
    EXPECT_FALSE(item.isInstalled());
    // The hidden system entry starts nothing, so dropping an override would not help; a full user
    // entry has to be written.
    ASSERT_TRUE(item.install());
    EXPECT_EQ(userEntry(), item.entryText()) << "with no system entry the user's own is written";
    // With the system side already off, no override is needed and the user's file is simply
    // deleted.
    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(userEntryExists());
}

TEST(XdgAutostartItem, ReadsHiddenOnlyFromTheMainGroup) {
    // Spaces around key and value and a carriage return are ignored, but the key must match whole,
    // so HiddenX does not count. A Hidden line in another group, or before any group header, has
    // no effect either.
    const std::pair<std::string_view, bool> cases[] = {
        {"[Desktop Entry]\nHidden=true\n", true},
        {"[Desktop Entry]\n  Hidden =  true  \r\n", true},
        {"[Desktop Entry]\nHidden=false\n", false},
        {"[Desktop Entry]\nHiddenX=true\n", false},
        {"[Desktop Action quit]\nHidden=true\n", false},
        {"Hidden=true\n", false},
        {"", false},
    };
    for (const auto& [text, hidden] : cases)
        EXPECT_EQ(XdgAutostartItem::isHiddenEntry(text), hidden) << text;
}

}  // namespace
}  // namespace quillary::platform
