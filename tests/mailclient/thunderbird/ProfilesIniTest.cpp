/*
 * Checks how the Thunderbird profile to work on is found, from the text of profiles.ini up to a
 * whole home folder. Parsing and hashing are tested on plain strings and paths. The choice among
 * several installations needs profile folders on disk, since their compatibility.ini tells which
 * program used them last. The tests of locateThunderbird build a home with the folders of one or
 * more packagings and check the profile, the application.ini that goes with it, or the error.
 * Where no rule settles the choice, an error is expected and not a guess.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "mailclient/thunderbird/InstallHash.h"
#include "mailclient/thunderbird/ProfilesIni.h"
#include "mailclient/thunderbird/ThunderbirdInstallation.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::thunderbird {
namespace {

using std::filesystem::path;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::writeFile;

// Both sections have a Version key, so the section must be followed and not just the key. A file
// without [App] and a missing file both give an empty string, not an error.
TEST(ThunderbirdInstallation, ApplicationVersionComesFromTheAppSection) {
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
    // The order of preference runs from an installation section, to a profile marked Default=1, to
    // the only profile there is. Beyond that the answer is nothing. The profiles are listed out of
    // order in the first case, and Default=1 points to the wrong one, so that neither can give the
    // right result by chance.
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
         path("/srv/mail/profile")},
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
        // The home serves only as the base for relative paths. For example
        // Profiles/./x/../abc.default becomes Profiles/abc.default below it, while an absolute
        // path stands alone and loses its trailing slash.
        EXPECT_EQ(ProfilesIni::parse(c.text, home).defaultProfile(), c.expected);
    }
}

// A profile Thunderbird has used, last by the program in `lastAppDir` (none: never recorded).
void makeProfile(const path& folder, std::string_view lastAppDir = "") {
    std::filesystem::create_directories(folder);
    // prefs.js is what makes the folder count as a profile; without it or times.json
    // locateThunderbird refuses the folder.
    writeFile(folder / "prefs.js", "user_pref(\"mail.rights.version\", 1);\n");
    // Without a program no compatibility.ini is written at all, which is the state of a profile
    // that nothing on disk ties to an installation.
    if (!lastAppDir.empty())
        writeFile(folder / "compatibility.ini",
                  "[Compatibility]\nLastVersion=153.9.0_20250101000000/20250101000000\n"
                  "LastOSABI=Linux_x86_64-gcc3\nLastPlatformDir=" +
                      std::string(lastAppDir) + "\nLastAppDir=" + std::string(lastAppDir) + "\n");
}

TEST(ProfilesIni, TakesTheSectionOfTheInstallationThatLastUsedItsProfile) {
    TempDir home;
    makeProfile(home / "deb.default-esr", "/usr/lib/thunderbird");
    makeProfile(home / "tar.default-release", "/opt/thunderbird/");
    makeProfile(home / "beta.default-beta", "/opt/thunderbird-beta");
    makeProfile(home / "fresh.default");
    const auto usedByDebian = [](const path& dir) { return dir == "/usr/lib/thunderbird"; };
    // Paths compare unequal when only one ends in a slash. The tarball's profile records
    // /opt/thunderbird/, so this matches only if the slash is taken off before the function is
    // called.
    const auto usedByTarball = [](const path& dir) { return dir == "/opt/thunderbird"; };
    const auto usedByNone = [](const path&) { return false; };
    // FDC34C9F024745EB is the hash of /usr/lib/thunderbird, the folder each case uses as its
    // installation unless it names another. This lets a section be recognised by its name even
    // when its profile has no record of use.
    const std::string deb = "[InstallFDC34C9F024745EB]\nDefault=deb.default-esr\nLocked=1\n";
    const std::string tar = "[Install6F193CCC56814779]\nDefault=tar.default-release\n";
    const std::string beta = "[Install11457493C5A56847]\nDefault=beta.default-beta\n";
    struct Case {
        const char* what;
        std::string profilesIni;
        std::string installsIni;
        std::function<bool(const path&)> usedBy;
        std::optional<path> expected;  // nothing: undecided
        path installation = "/usr/lib/thunderbird";
    };
    // A section is found by the program that last used its profile or by the installation's hash,
    // and a single section is taken without either. The case with two sections used by it names
    // another installation folder, so that the hash does not single out the first. In installs.ini
    // the sections carry the bare hash, without the word Install before it.
    const Case cases[] = {
        {"the Debian package's own section, not the first", tar + deb, "", usedByDebian,
         home / "deb.default-esr"},
        {"the tarball's, its LastAppDir written with a slash", deb + tar + beta, "", usedByTarball,
         home / "tar.default-release", "/opt/thunderbird"},
        {"a fresh profile: the section named by the installation's hash",
         "[InstallFDC34C9F024745EB]\nDefault=fresh.default\n" + tar, "", usedByNone,
         home / "fresh.default"},
        {"one section is the installation's whoever used it last", tar, "", usedByDebian,
         home / "tar.default-release"},
        {"no section last used by the installation", tar + beta, "", usedByDebian, std::nullopt},
        {"a profile that records no installation", "[InstallAAAA]\nDefault=fresh.default\n" + beta,
         "", usedByNone, std::nullopt},
        {"two sections used by it", deb + tar, "", [](const path&) { return true; }, std::nullopt,
         "/usr/local/lib/thunderbird"},
        {"installs.ini when profiles.ini has no sections",
         "[Profile0]\nPath=fresh.default\nDefault=1\n",
         "[6F193CCC56814779]\nDefault=tar.default-release\n"
         "[FDC34C9F024745EB]\nDefault=deb.default-esr\n",
         usedByDebian, home / "deb.default-esr"},
        {"no sections: the profile marked Default=1",
         "[Profile0]\nPath=tar.default-release\n[Profile1]\nPath=fresh.default\nDefault=1\n", "",
         usedByDebian, home / "fresh.default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(home / "profiles.ini", c.profilesIni);
        // The folder is shared by all cases, so an installs.ini from an earlier round has to go
        // before the next one is read.
        std::filesystem::remove(home / "installs.ini");
        if (!c.installsIni.empty()) writeFile(home / "installs.ini", c.installsIni);
        auto ini = ProfilesIni::read(home.path());
        ASSERT_TRUE(ini);
        auto chosen = ini->profileOf(c.usedBy, c.installation);
        if (c.expected) {
            ASSERT_TRUE(chosen) << chosen.error().describe();
            EXPECT_EQ(*chosen, *c.expected);
            continue;
        }
        ASSERT_FALSE(chosen);
        // An undecided choice has its own error code, ENOTUNIQ, and its message must name both the
        // setting that resolves it and the installation concerned.
        EXPECT_TRUE(chosen.error().is(platform::ErrorDomain::posix, ENOTUNIQ));
        EXPECT_THAT(chosen.error().describe(), HasSubstr("set ThunderbirdProfile"));
        EXPECT_THAT(chosen.error().describe(), HasSubstr(c.installation.string()));
    }
}

// Thunderbird 153 wrote [InstallFDC34C9F024745EB] for Debian's /usr/lib/thunderbird.
TEST(ProfilesIni, TheInstallationHashIsThunderbirds) {
    EXPECT_EQ(installHash("/usr/lib/thunderbird"), "FDC34C9F024745EB");
    // A trailing slash or a detour through .. must not change the hash, or the same installation
    // would miss its own section.
    EXPECT_EQ(installHash("/usr/lib/thunderbird/"), "FDC34C9F024745EB");
    EXPECT_EQ(installHash("/usr/lib/thunderbird/../thunderbird"), "FDC34C9F024745EB");
    // Every length class of the hash gives a value without leading zeros.
    for (const char* folder : {"/", "/opt", "/opt/tb", "/usr/local/lib/thunderbird",
                               "/home/someone/with a long name/.local/share/flatpak/app/x"}) {
        const std::string hash = installHash(folder);
        // The hash is written in upper-case hexadecimal. It has to match the section name letter
        // for letter, so padding with zeros or lower-case digits would make the lookup fail.
        EXPECT_FALSE(hash.empty() || hash.front() == '0') << folder;
        EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos) << folder;
    }
}

// profiles.ini can point anywhere, so a path from it is accepted only if the folder holds a file
// that Thunderbird itself puts into a profile. A folder that merely exists, such as the user's
// home with its .bashrc, is refused, and the message gives the folder the path led to.
TEST(ProfilesIni, AFolderWithoutThunderbirdsOwnFilesIsNoProfile) {
    TempDir root;
    const path home = root / "home";
    const path thunderbird = home / ".thunderbird";
    makeProfile(thunderbird / "abc.default");
    std::filesystem::create_directories(root / "elsewhere");
    writeFile(home / ".bashrc", "# the user's\n");
    struct Case {
        const char* what;
        std::string path;
        std::string refused;
    };
    // Relative paths start at .thunderbird, so .. is the home and ../../.. goes on through the
    // test's root to the folder above it. The expected texts hold the resolved paths, not the
    // dotted ones.
    const Case cases[] = {
        {"the home itself", "..", home.string()},
        {"a folder outside the home", (root / "elsewhere").string(), (root / "elsewhere").string()},
        {"up past the home", "../../..", root.path().parent_path().string()},
        {"a folder Thunderbird never started in", "empty", (thunderbird / "empty").string()},
    };
    std::filesystem::create_directories(thunderbird / "empty");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path stands in the installation section and in a named profile, so both ways of
        // choosing, by default and by the name x, meet the same check.
        writeFile(thunderbird / "profiles.ini", "[Install4F96D1932A9F858E]\nDefault=" + c.path +
                                                    "\n[Profile0]\nName=x\nPath=" + c.path + "\n");
        auto located = locateThunderbird(home, "");
        ASSERT_FALSE(located) << located->profile;
        EXPECT_EQ(located.error().describe(), "not a Thunderbird profile: " + c.refused);
        EXPECT_FALSE(locateThunderbird(home, "x")) << "by its name";
    }
    // The refused lookups must not have created a folder of this name in the home.
    EXPECT_FALSE(std::filesystem::exists(home / "Corvane Quillary Agent"));
    auto times = thunderbird / "abc.default" / "times.json";
    // Renaming prefs.js leaves times.json as the only known file in the folder. The profiles.ini
    // of the last round lists only x, so abc.default is found here as a folder and not as a
    // profile name.
    std::filesystem::rename(thunderbird / "abc.default" / "prefs.js", times);
    EXPECT_EQ(locateThunderbird(home, "abc.default")->profile, thunderbird / "abc.default")
        << "times.json alone will do";
}

TEST(ProfilesIni, FindsTheSnapsAndTheFlatpaksProfilesAndTheirVersions) {
    TempDir root;
    const path home = root / "home";
    const path snap = home / "snap" / "thunderbird" / "common" / ".thunderbird";
    const path flatpak = home / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird";
    const path userFlatpak = home / ".local" / "share" / "flatpak" / "app" /
                             "org.mozilla.Thunderbird" / "current" / "active" / "files" / "lib" /
                             "thunderbird";
    // At this point the home has no profiles in any of the known places.
    EXPECT_FALSE(thunderbirdProfilesFound(home));

    makeProfile(snap / "s1.default", "/snap/thunderbird/512");
    writeFile(snap / "profiles.ini", "[Profile0]\nName=default\nPath=s1.default\nDefault=1\n");
    EXPECT_TRUE(thunderbirdProfilesFound(home));
    auto located = locateThunderbird(home, "");
    ASSERT_TRUE(located) << located.error().describe();
    EXPECT_EQ(located->profile, snap / "s1.default");
    // The profile records revision 512 of the snap, but the version file is looked up through
    // current, so it follows the snap when it is updated.
    EXPECT_EQ(located->applicationIni, path("/snap/thunderbird/current/application.ini"));
    // Removes the snap from the choice, so that the flatpak's profiles are the only candidates in
    // what follows.
    std::filesystem::remove(snap / "profiles.ini");

    // Two installations' sections in the flatpak's home: the one its own program last used.
    makeProfile(flatpak / "f1.default-release", "/app/lib/thunderbird");
    makeProfile(flatpak / "f0.old", "/opt/thunderbird");
    writeFile(flatpak / "profiles.ini",
              "[InstallAAAA]\nDefault=f0.old\n[InstallBBBB]\nDefault=f1.default-release\n"
              "[Profile0]\nName=old\nPath=f0.old\n[Profile1]\nName=release\n"
              "Path=f1.default-release\n");
    writeFile(userFlatpak / "application.ini", "[App]\nName=Thunderbird\nVersion=140.5.0esr\n");
    located = locateThunderbird(home, "");
    ASSERT_TRUE(located) << located.error().describe();
    // The second section wins although the first comes earlier, because f0.old was last used by a
    // program in /opt/thunderbird and not by the flatpak's own.
    EXPECT_EQ(located->profile, flatpak / "f1.default-release");
    EXPECT_EQ(located->applicationIni, userFlatpak / "application.ini");
    EXPECT_EQ(applicationVersion(located->applicationIni), "140.5.0esr");
    EXPECT_EQ(locateThunderbird(home, "old")->profile, flatpak / "f0.old") << "by its name";
    EXPECT_EQ(locateThunderbird(home, "f0.old")->profile, flatpak / "f0.old") << "a folder";
    // Even a folder given in full is matched to the packaging whose home it lies in, since that
    // decides which application.ini gives the version.
    EXPECT_EQ(locateThunderbird(home, (flatpak / "f0.old").string())->applicationIni,
              userFlatpak / "application.ini")
        << "an absolute folder of the flatpak's has its version";

    // A name that is found nowhere is reported as a folder in the ordinary ~/.thunderbird,
    // although this home has only the snap's and the flatpak's folders.
    auto missing = locateThunderbird(home, "work");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().describe(), (home / ".thunderbird" / "work").string() +
                                              ": the Thunderbird profile does not exist");
}

// Debian's package (installed here) and a user's flatpak: the profile used last is taken; two
// used at the same moment, or one name in both profiles.ini, are a choice to make.
TEST(ProfilesIni, TwoPackagingsGiveTheProfileUsedLast) {
    TempDir root;
    const path home = root / "home";
    const path debian = home / ".thunderbird";
    const path flatpak = home / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird";
    writeFile(home / ".local" / "share" / "flatpak" / "app" / "org.mozilla.Thunderbird" /
                  "current" / "active" / "files" / "lib" / "thunderbird" / "application.ini",
              "[App]\nName=Thunderbird\nVersion=140.5.0esr\n");
    makeProfile(debian / "d.default-esr", "/usr/lib/thunderbird");
    writeFile(debian / "profiles.ini", "[Profile0]\nName=default\nPath=d.default-esr\nDefault=1\n");
    makeProfile(flatpak / "f.default-release", "/app/lib/thunderbird");
    writeFile(flatpak / "profiles.ini",
              "[Profile0]\nName=release\nPath=f.default-release\nDefault=1\n");
    // One clock value is used for both files, so that the tie further down is exact and does not
    // depend on how fast the test runs.
    const auto now = std::filesystem::file_time_type::clock::now();
    // makeProfile wrote both prefs.js files within moments of each other, so the times are set by
    // hand: Debian's is 30 days old and the flatpak's is from now.
    std::filesystem::last_write_time(debian / "d.default-esr" / "prefs.js",
                                     now - std::chrono::hours(24 * 30));
    std::filesystem::last_write_time(flatpak / "f.default-release" / "prefs.js", now);
    auto located = locateThunderbird(home, "");
    ASSERT_TRUE(located) << located.error().describe();
    EXPECT_EQ(located->profile, flatpak / "f.default-release") << "used today";

    // Now both files have the same time. With nothing left to prefer one by, the lookup must fail
    // and ask for the setting.
    std::filesystem::last_write_time(debian / "d.default-esr" / "prefs.js", now);
    auto undecided = locateThunderbird(home, "");
    ASSERT_FALSE(undecided);
    EXPECT_TRUE(undecided.error().is(platform::ErrorDomain::posix, ENOTUNIQ));
    EXPECT_THAT(undecided.error().describe(), HasSubstr("set ThunderbirdProfile"));

    // Both profiles are now called default. The name alone cannot tell them apart, so asking for
    // it must give an error and not the first match.
    writeFile(flatpak / "profiles.ini",
              "[Profile0]\nName=default\nPath=f.default-release\nDefault=1\n");
    auto twice = locateThunderbird(home, "default");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().is(platform::ErrorDomain::posix, ENOTUNIQ));
    EXPECT_THAT(twice.error().describe(), HasSubstr("the profile name default is in the"));
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, and here
// none does. The lookup has to notice the file type without waiting, or this test would never end.
TEST(ProfilesIni, AFifoInItsPlaceIsRefusedWithoutHanging) {
    TempDir home;
    std::filesystem::create_directories(home / ".thunderbird");
    ASSERT_EQ(::mkfifo((home / ".thunderbird" / "profiles.ini").c_str(), 0600), 0);
    auto refused = locateThunderbird(home.path(), "");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().describe().find((home / ".thunderbird" / "profiles.ini").string() +
                                              ": cannot read: is a FIFO"),
              std::string::npos)
        << refused.error().describe();
}

TEST(ProfilesIni, LocateTakesTheDefaultANameOrAFolder) {
    TempDir root;
    const path home = root.path();
    const path tb = home / ".thunderbird";
    // All three are proper profiles on disk, but profiles.ini below lists only two. The third,
    // elsewhere, can be reached only by its folder name.
    for (const char* folder : {"abc.default", "def.work", "elsewhere"}) makeProfile(tb / folder);
    writeFile(tb / "profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\nDefault=1\n"
              "[Profile1]\nName=work\nIsRelative=1\nPath=def.work\n");
    // Puts an error's text into a path, so that every choice gives one value to compare and a
    // failed check prints the reason. The prefix keeps an error from being equal to an expected
    // folder.
    const auto profile = [&](std::string_view choice) {
        auto located = locateThunderbird(home, choice);
        return located ? located->profile : path("error: " + located.error().describe());
    };
    EXPECT_EQ(profile(""), tb / "abc.default");
    EXPECT_EQ(profile("work"), tb / "def.work") << "a profile's Name";
    EXPECT_EQ(profile("elsewhere"), tb / "elsewhere") << "a folder in the home";
    EXPECT_EQ(profile((tb / "def.work").string()), tb / "def.work");
    EXPECT_THAT(profile("nothing-here").string(), HasSubstr("nothing-here"));

    // Two profiles and no mark: with a single one the default would be clear, but here the message
    // has to say why none was taken.
    writeFile(tb / "profiles.ini", "[Profile0]\nPath=abc.default\n[Profile1]\nPath=def.work\n");
    EXPECT_THAT(profile("").string(), HasSubstr("none of them is the default"));

    TempDir empty;
    EXPECT_FALSE(locateThunderbird(empty.path(), "")) << "no profiles.ini";
    // The folder lies in the other home, so it can be found only through the path given and not
    // through anything in this empty one.
    auto absolute = locateThunderbird(empty.path(), (tb / "abc.default").string());
    ASSERT_TRUE(absolute) << "an absolute folder needs no profiles.ini";
    EXPECT_EQ(absolute->profile, tb / "abc.default");
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
