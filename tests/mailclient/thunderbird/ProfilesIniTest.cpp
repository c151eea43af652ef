#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mailclient/thunderbird/IniFile.h"
#include "mailclient/thunderbird/ProfilesIni.h"
#include "tests/support/TestSupport.h"

namespace quillary::thunderbird {
namespace {

using std::filesystem::path;
using testing::TempDir;
using testing::writeFile;

TEST(IniFile, ReadsSectionsEntriesAndCommentsAsThunderbirdWritesThem) {
    const auto ini = IniFile::parse(
        "\xEF\xBB\xBF; comment\r\n[General]\r\nStartWithLastProfile=1\r\n"
        "# another comment\n  [Profile0]  \nName = work \nPath=a=b\nbroken line\n"
        "[Profile0]\nName=again\n[unclosed\nLost=1\n");
    ASSERT_EQ(ini.sections().size(), 2u);
    EXPECT_EQ(ini.value("General", "StartWithLastProfile"), "1");
    EXPECT_EQ(ini.value("Profile0", "Name"), "again") << "a repeated section and key continue";
    EXPECT_EQ(ini.value("Profile0", "Path"), "a=b") << "only the first = splits";
    EXPECT_EQ(ini.value("Profile0", "Lost"), std::nullopt) << "a broken header owns no entries";
    EXPECT_EQ(ini.value("Missing", "Name"), std::nullopt);
}

TEST(IniFile, ApplicationVersionComesFromTheAppSection) {
    TempDir dir;
    writeFile(dir / "application.ini",
              "; This file is not used.\n[App]\nVendor=Mozilla\nName=Thunderbird\n"
              "Version=153.9.0\n[Gecko]\nVersion=1.0\n");
    EXPECT_EQ(applicationVersion(dir / "application.ini"), "153.9.0");
    writeFile(dir / "other.ini", "[Gecko]\nVersion=1.0\n");
    EXPECT_EQ(applicationVersion(dir / "other.ini"), "");
    EXPECT_EQ(applicationVersion(dir / "missing.ini"), "");
}

TEST(ProfilesIni, FindsTheDefaultProfileInEveryForm) {
    const path home = "/home/u/.thunderbird";
    struct Case {
        const char* what;
        const char* text;
        std::optional<path> expected;
    };
    const Case cases[] = {
        {"the installation's default wins over Default=1",
         "[Install4F96D1932A9F858E]\nDefault=abc.default-esr\nLocked=1\n"
         "[Profile1]\nName=old\nIsRelative=1\nPath=old.default\nDefault=1\n"
         "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\n",
         home / "abc.default-esr"},
        {"the first installation section counts",
         "[InstallAAAA]\nDefault=first\n[InstallBBBB]\nDefault=second\n"
         "[Profile0]\nPath=first\n[Profile1]\nPath=second\n",
         home / "first"},
        {"an absolute installation default",
         "[InstallAAAA]\nDefault=/data/tb/profile\n[Profile0]\nIsRelative=0\n"
         "Path=/data/tb/profile\n",
         path("/data/tb/profile")},
        {"Default=1 without installation sections",
         "[Profile0]\nName=a\nPath=a\n[Profile1]\nName=b\nPath=b\nDefault=1\n", home / "b"},
        {"an absolute path with IsRelative=0",
         "[Profile0]\nName=a\nIsRelative=0\nPath=/srv/mail/profile/\nDefault=1\n",
         path("/srv/mail/profile/")},
        {"relative paths are normalised under the home",
         "[Profile0]\nName=a\nIsRelative=1\nPath=Profiles/./x/../abc.default\n",
         home / "Profiles" / "abc.default"},
        {"the only profile, unmarked", "[General]\nStartWithLastProfile=1\n[Profile0]\nPath=one\n",
         home / "one"},
        {"several and none marked", "[Profile0]\nPath=one\n[Profile1]\nPath=two\n", std::nullopt},
        {"a profile without a path is no profile", "[Profile0]\nName=a\nDefault=1\n", std::nullopt},
        {"no profiles at all", "[General]\nVersion=2\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProfilesIni::parse(c.text, home).defaultProfile(), c.expected);
    }
}

TEST(ProfilesIni, AFifoInItsPlaceIsRefusedWithoutHanging) {
    TempDir home;
    ASSERT_EQ(::mkfifo((home / "profiles.ini").c_str(), 0600), 0);
    auto refused = findProfile(home.path(), "");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().describe().find((home / "profiles.ini").string() +
                                              ": cannot read: is a FIFO"),
              std::string::npos)
        << refused.error().describe();
}

TEST(ProfilesIni, FindProfileTakesTheDefaultANameOrAFolder) {
    TempDir home;
    for (const char* folder : {"abc.default", "def.work", "elsewhere"})
        std::filesystem::create_directories(home / folder);
    writeFile(home / "profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n"
              "[Profile1]\nName=work\nIsRelative=1\nPath=def.work\n");
    EXPECT_EQ(findProfile(home.path(), ""), home / "abc.default");
    EXPECT_EQ(findProfile(home.path(), "work"), home / "def.work") << "a profile's Name";
    EXPECT_EQ(findProfile(home.path(), "elsewhere"), home / "elsewhere") << "a folder in the home";
    EXPECT_EQ(findProfile(home.path(), (home / "def.work").string()), home / "def.work");

    auto missing = findProfile(home.path(), "nothing-here");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().describe().find("nothing-here"), std::string::npos);

    writeFile(home / "profiles.ini", "[Profile0]\nPath=abc.default\n[Profile1]\nPath=def.work\n");
    auto ambiguous = findProfile(home.path(), "");
    ASSERT_FALSE(ambiguous);
    EXPECT_NE(ambiguous.error().describe().find("none of them is the default"), std::string::npos);

    TempDir empty;
    EXPECT_FALSE(findProfile(empty.path(), "")) << "no profiles.ini";
    EXPECT_EQ(findProfile(empty.path(), (home / "abc.default").string()), home / "abc.default")
        << "an absolute folder needs no profiles.ini";
}

}  // namespace
}  // namespace quillary::thunderbird
