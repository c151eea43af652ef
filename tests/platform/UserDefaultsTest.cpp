#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::readFile;
using quillary::testing::TempDir;
using quillary::testing::writeFile;

TEST(UserDefaults, StoresValuesInAnXmlPropertyListThatAnotherInstanceReads) {
    TempDir dir;
    const auto file = dir / "Preferences" / "com.example.plist";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.stringForKey("UserEmailAddress"));
        EXPECT_TRUE(defaults.setString("UserEmailAddress", "ann@example.com"));
        EXPECT_TRUE(defaults.setStringList("additionalSignatures", {"Sales", "Support"}));
    }
    EXPECT_TRUE(readFile(file).starts_with("<?xml"));
    UserDefaults again(file);
    EXPECT_EQ(again.stringForKey("UserEmailAddress"), "ann@example.com");
    EXPECT_EQ(again.objectForKey("additionalSignatures"),
              PlistValue(PlistValue::Array{"Sales", "Support"}));
    EXPECT_FALSE(again.stringForKey("additionalSignatures")) << "a list is not a string";
}

TEST(UserDefaults, KeepsACopyOfAnUnreadableFileAndWarnsOnce) {
    for (std::string corrupt : {std::string("\x00\x01 not a plist", 15),
                                std::string("<plist version=\"1.0\"><array/></plist>")}) {
        TempDir dir;
        const auto file = dir / "defaults.plist";
        writeFile(file, corrupt);
        std::vector<std::string> warnings;
        UserDefaults defaults(file, [&](const std::string& w) { warnings.push_back(w); });
        EXPECT_FALSE(defaults.stringForKey("UserEmailAddress"));
        EXPECT_FALSE(defaults.objectForKey("other"));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("Warning: "));

        std::vector<std::filesystem::path> copies;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("defaults.plist.unreadable-"))
                copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(copies[0]), corrupt);

        EXPECT_TRUE(defaults.setString("UserEmailAddress", "new@example.com"));
        EXPECT_EQ(UserDefaults(file).stringForKey("UserEmailAddress"), "new@example.com");
        EXPECT_EQ(readFile(copies[0]), corrupt) << "the copy survives the rewrite";
    }
}

TEST(UserDefaults, AFileNestedPastTheLimitIsUnreadableAndKeptAside) {
    for (const bool binary : {false, true}) {
        for (const std::size_t levels : {256u, 200'000u}) {
            TempDir dir;
            const auto file = dir / "defaults.plist";
            const std::string content = quillary::testing::nestedPropertyList(levels, binary);
            writeFile(file, content);
            std::vector<std::string> warnings;
            UserDefaults defaults(file, [&](const std::string& w) { warnings.push_back(w); });
            if (levels <= 256) {
                EXPECT_EQ(defaults.stringForKey("SignatureServerAddress"), "s");
                EXPECT_TRUE(warnings.empty());
                continue;
            }
            EXPECT_FALSE(defaults.stringForKey("SignatureServerAddress"));
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("nested deeper than 256 levels"), std::string::npos)
                << warnings[0];
            std::size_t copies = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                if (entry.path().filename().string().starts_with("defaults.plist.unreadable-"))
                    copies += readFile(entry.path()) == content;
            EXPECT_EQ(copies, 1u);
        }
    }
}

TEST(UserDefaults, AFailedWriteWarnsAndKeepsTheValueForThisProcess) {
    TempDir dir;
    writeFile(dir / "blocker", "a file where the Preferences folder should be");
    std::vector<std::string> warnings;
    UserDefaults defaults(dir / "blocker" / "defaults.plist",
                          [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_FALSE(defaults.setString("UserEmailAddress", "new@example.com"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Warning: "));
    EXPECT_EQ(defaults.stringForKey("UserEmailAddress"), "new@example.com");
}

}  // namespace
}  // namespace quillary::platform
