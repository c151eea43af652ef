// The Debian packages built from this build with cpack: their files, modes and control data,
// lintian's verdict, the hardening of their programs, the version set at configure time, and the
// unpacked programs running one update.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The three package names below are built from this string, and namespace-scope variables in one
// file are initialised from top to bottom, so it has to stay above them. A name that differs from
// what cpack wrote makes SetUp fail for every PackageTest.
const std::string kVersion = QUILLARY_PACKAGE_VERSION;
const std::string kAgentPackage = "quillary-agent_" + kVersion + "_" + QUILLARY_DEB_ARCH + ".deb";
const std::string kEvolutionPackage =
    "quillary-agent-evolution_" + kVersion + "_" + QUILLARY_DEB_ARCH + ".deb";
const std::string kServerPackage =
    "quillary-devserver_" + kVersion + "_" + QUILLARY_DEB_ARCH + ".deb";

// A status of -1 stands for a run that gave no exit status within the time allowed, so it can't be
// mistaken for a success.
struct Output {
    int status;
    std::string out;
    std::string err;
};

// Runs a program to its end (at most two minutes) and returns what it printed.
Output runProgram(const TempDir& dir, const std::string& program,
                  const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment = {}) {
    // The counter lives across calls, so two runs in the same folder never share their output
    // files. Only the first use increments it: the first call writes run1.out and run1.err, the
    // second run2.out and run2.err.
    static int count = 0;
    const auto out = dir / ("run" + std::to_string(++count) + ".out");
    const auto err = dir / ("run" + std::to_string(count) + ".err");
    ChildProcess child(program, arguments, environment, out, err);
    // Braces evaluate their elements from left to right, so the wait is over before either file is
    // read. Built through a function call instead, the order would be unspecified and the output
    // could be read half-written.
    return {child.wait(120s).value_or(-1), readFile(out), readFile(err)};
}

// The size, date and time of a listing line are read only to step over them. A folder's path keeps
// its closing slash, which the mode check of the agent's package relies on to tell folders from
// files.
struct Entry {
    std::string mode;
    std::string owner;
    std::string path;  // without the leading "."
};

// `dpkg-deb -c` lines: mode, owner, size, date, time, path.
std::vector<Entry> parseListing(const std::string& listing) {
    std::vector<Entry> entries;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Entry entry;
        std::string size, date, time;
        fields >> entry.mode >> entry.owner >> size >> date >> time;
        // The path is the rest of the line, not one more word, because some packaged names hold
        // spaces: "Corvane Quillary Agent.txt" would otherwise be cut to "Corvane". Skipping the
        // white space first keeps the separating blank out of the path.
        std::getline(fields >> std::ws, entry.path);
        // "./usr/bin/quillary-agent" becomes "/usr/bin/quillary-agent", the path as it is once
        // installed, which is the form all the expected lists use.
        if (entry.path.starts_with(".")) entry.path.erase(0, 1);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The packages come from the ctest fixture package_build (cpack into QUILLARY_PACKAGE_DIR).
class PackageTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so a missing
    // package gives this one message rather than a string of dpkg-deb errors.
    void SetUp() override {
        for (const auto& package : {kAgentPackage, kEvolutionPackage, kServerPackage})
            ASSERT_TRUE(std::filesystem::exists(packages / package))
                << packages / package << " is missing: ctest runs package_build first";
    }

    // The check is an EXPECT because GoogleTest's ASSERT macros only work in functions that return
    // void. After a failed run the caller still gets whatever lines could be parsed, possibly
    // none.
    std::vector<Entry> files(const std::string& package) {
        const Output listing =
            runProgram(scratch, "/usr/bin/dpkg-deb", {"-c", (packages / package).string()});
        EXPECT_EQ(listing.status, 0) << listing.err;
        return parseListing(listing.out);
    }
    // Joining paths with an absolute right-hand side yields that side alone. A bare file name is
    // therefore looked up among the build's packages, while an absolute path, as the lintian test
    // needs for the revision's folder, is used as it is.
    std::string field(const std::filesystem::path& package, const std::string& name) {
        const Output value =
            runProgram(scratch, "/usr/bin/dpkg-deb", {"-f", (packages / package).string(), name});
        EXPECT_EQ(value.status, 0) << value.err;
        // dpkg-deb prints the value of a single requested field without its name but with a line
        // end. Dropping that lets callers compare whole values with EXPECT_EQ.
        std::string text = value.out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // One value serves all tests of the fixture, whereas the scratch folder after it is new for
    // each test, since GoogleTest makes a fresh fixture object every time.
    static inline const std::filesystem::path packages = QUILLARY_PACKAGE_DIR;
    TempDir scratch;
};

// The listing is read once and used twice: the first loop checks owner and place and collects the
// paths for the lookups, the later one checks the modes. The control data is then asked for
// separately, as it isn't part of the listing.
TEST_F(PackageTest, TheAgentsPackageHoldsTheProgramsTheBundleAndTheSystemFiles) {
    const auto entries = files(kAgentPackage);
    std::set<std::string> paths;
    for (const auto& entry : entries) {
        paths.insert(entry.path);
        EXPECT_EQ(entry.owner, "root/root") << entry.path;
        // Folders have entries of their own, so "/etc/" must be allowed by name. Allowing it as a
        // prefix would let a file anywhere under /etc pass, not just those in /etc/xdg.
        EXPECT_TRUE(entry.path.starts_with("/usr/") || entry.path == "/etc/" ||
                    entry.path.starts_with("/etc/xdg/"))
            << entry.path;
    }
    // The script object is a program of the architecture: it and the bundle are in /usr/lib.
    std::vector<std::string> required = {
        "/usr/bin/quillary-agent",
        "/usr/lib/quillary-agent/libquillary-core.so",
        "/usr/lib/quillary-agent/libquillary-directory.so",
        "/usr/lib/quillary-agent/Info.plist",
        "/usr/lib/quillary-agent/OutlookScriptObj",
        "/usr/lib/quillary-agent/menu_icon.png",
        "/usr/lib/quillary-agent/menu_icon_progress.png",
        "/usr/lib/quillary-agent/Credits.txt",
        "/usr/lib/systemd/user/quillary-agent.service",
        "/usr/share/man/man1/quillary-agent.1.gz",
        "/usr/share/man/man5/quillary-agent-settings.5.gz",
        "/usr/share/quillary-agent/settings.schema.json",
        "/usr/share/applications/quillary-agent.desktop",
        "/usr/share/icons/hicolor/32x32/apps/quillary-agent.png",
        "/etc/xdg/autostart/quillary-agent.desktop",
        "/usr/share/doc/quillary-agent/copyright",
        "/usr/share/doc/quillary-agent/changelog.gz",
        "/usr/share/doc/quillary-agent/admin.md",
        "/usr/share/doc/quillary-agent/settings.md",
        "/usr/share/doc/quillary-agent/command-line.md",
        "/usr/share/doc/quillary-agent/behaviour.md",
        "/usr/share/doc/quillary-agent/thunderbird.md",
        "/usr/share/doc/quillary-agent/evolution.md",
        "/usr/share/doc/quillary-agent/kmail.md",
        "/usr/share/doc/quillary-agent/examples/settings/Corvane Quillary Agent.txt",
        "/usr/share/doc/quillary-agent/examples/settings/Corvane Quillary Agent.plist",
    };
#ifdef QUILLARY_HAVE_QT
    // The Qt shell is expected only when the build has Qt. The dependency check below and the
    // hardening test use the same condition, so the three have to change together.
    required.push_back("/usr/lib/quillary-agent/libquillary-qt-shell.so");
#endif
    // The match is exact, so a folder of the same name, listed with a closing slash, wouldn't
    // satisfy it.
    for (const auto& path : required) EXPECT_TRUE(paths.contains(path)) << path;
    EXPECT_FALSE(paths.contains("/usr/bin/quillary-devserver")) << "a package of its own";
    EXPECT_FALSE(paths.contains("/usr/lib/quillary-agent/libquillary-evolution.so"))
        << "a package of its own";
    // A path fails only if all three parts hold. "/usr/share/quillary-agent/menu_icon.png" would
    // fail, the folder itself and the schema are let through, and paths outside the folder fail
    // the first part and pass.
    for (const auto& path : paths)
        EXPECT_FALSE(path.starts_with("/usr/share/quillary-agent/") &&
                     path != "/usr/share/quillary-agent/" &&
                     path != "/usr/share/quillary-agent/settings.schema.json")
            << path << ": nothing of the bundle under /usr/share";
    EXPECT_FALSE(paths.contains("/usr/share/lintian/overrides/quillary-agent")) << "none needed";
    // Programs 0755, every other file 0644, folders 0755.
    for (const auto& entry : entries) {
        const bool program = entry.path == "/usr/bin/quillary-agent" ||
                             entry.path == "/usr/lib/quillary-agent/OutlookScriptObj";
        // The slash is tested first, so a folder never reaches the program test. Shared libraries
        // take the last branch: libquillary-core.so must be 0644, because the loader needs no
        // execute bit.
        const std::string expected = entry.path.ends_with("/") ? "drwxr-xr-x"
                                     : program                 ? "-rwxr-xr-x"
                                                               : "-rw-r--r--";
        EXPECT_EQ(entry.mode, expected) << entry.path;
    }

    EXPECT_EQ(field(kAgentPackage, "Package"), "quillary-agent");
    EXPECT_EQ(field(kAgentPackage, "Version"), kVersion);
    EXPECT_EQ(field(kAgentPackage, "Suggests"),
              "gnome-shell-extension-appindicator, quillary-agent-evolution")
        << "stock GNOME shows no tray icon without it";
    const std::string depends = field(kAgentPackage, "Depends");
    EXPECT_NE(depends.find("libldap"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("libedataserver"), std::string::npos)
        << "a Thunderbird-only fleet installs no evolution-data-server: " << depends;
#ifdef QUILLARY_HAVE_QT
    EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
#endif
    // The word after the script becomes $0 in the shell, so the package's path arrives as $1,
    // quoted against spaces. A pipeline's status is that of its last command, so the test compares
    // the output instead.
    const Output conffiles =
        runProgram(scratch, "/bin/sh",
                   {"-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -xO ./conffiles", "sh",
                    (packages / kAgentPackage).string()});
    // The whole text is compared, so a second configuration file would fail as well as a missing
    // one. dpkg keeps an administrator's changes to the files on this list during an upgrade.
    EXPECT_EQ(conffiles.out, "/etc/xdg/autostart/quillary-agent.desktop\n") << conffiles.err;
    // One maintainer script, postrm (a purge removes the link of `systemctl --global enable`):
    // no ldconfig for private libraries, and the user unit stays off.
    const Output control = runProgram(scratch, "/bin/sh",
                                      {"-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -t | sort", "sh",
                                       (packages / kAgentPackage).string()});
    // Sorting makes the text independent of the order in the archive. A new maintainer script, say
    // a postinst, would add a line and fail here until it is listed on purpose.
    EXPECT_EQ(control.out, "./conffiles\n./control\n./md5sums\n./postrm\n") << control.err;
}

TEST_F(PackageTest, TheEvolutionModuleIsAPackageOfItsOwn) {
    std::set<std::string> paths;
    for (const auto& entry : files(kEvolutionPackage)) paths.insert(entry.path);
    for (const auto& path : {"/usr/lib/quillary-agent/libquillary-evolution.so",
                             "/usr/share/doc/quillary-agent-evolution/copyright",
                             "/usr/share/doc/quillary-agent-evolution/changelog.gz"})
        EXPECT_TRUE(paths.contains(path)) << path;
    EXPECT_FALSE(paths.contains("/usr/bin/quillary-agent"));
    const std::string depends = field(kEvolutionPackage, "Depends");
    // The equals sign ties the module to the agent of exactly the same version, so dpkg won't
    // leave one configured with a different version of the other.
    EXPECT_NE(depends.find("quillary-agent (= " + kVersion + ")"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libedataserver"), std::string::npos) << depends;
}

TEST_F(PackageTest, TheDevelopmentServerIsAPackageOfItsOwn) {
    std::set<std::string> paths;
    // Folders are left out because the next loop is a closed list of files and prefixes: entries
    // such as "/usr/" or "/usr/share/" match none of them and would fail.
    for (const auto& entry : files(kServerPackage))
        if (!entry.mode.starts_with("d")) paths.insert(entry.path);
    for (const auto& path : paths)
        EXPECT_TRUE(path == "/usr/bin/quillary-devserver" ||
                    path == "/usr/share/man/man1/quillary-devserver.1.gz" ||
                    path.starts_with("/usr/share/quillary-devserver/examples/") ||
                    path.starts_with("/usr/share/doc/quillary-devserver/"))
            << path;
    EXPECT_TRUE(paths.contains("/usr/bin/quillary-devserver"));
    // The update test at the end starts the server without naming a data folder and asks for this
    // same address, so it depends on this sample being packaged.
    EXPECT_TRUE(
        paths.contains("/usr/share/quillary-devserver/examples/alice@example.com/assignment.xml"));
    const std::string depends = field(kServerPackage, "Depends");
    // The search is for part of the field, so a dependency on quillary-agent-evolution would be
    // caught too.
    EXPECT_EQ(depends.find("quillary-agent"), std::string::npos)
        << depends << ": the server carries the core it uses";
    EXPECT_EQ(field(kServerPackage, "Version"), kVersion);
}

// The build's packages and those of the same build with the Debian revision 1
// (package_build_revision).
TEST_F(PackageTest, LintianFindsNoErrorsAndNoWarningsWithAndWithoutARevision) {
    const std::filesystem::path revisionPackages = QUILLARY_REVISION_PACKAGE_DIR;
    const std::string revised = std::string(QUILLARY_VERSION) + "-1";
    // What differs between the two builds: where the packages are, the version in their names and
    // fields, the changelog's file name, and the exact set of overridden tags lintian may report.
    struct Build {
        std::filesystem::path folder;
        std::string version;
        std::string changelog;
        std::set<std::string> overridden;  // lintian's O: lines
    };
    // The middle of each expected line. For the agent the pieces join to "O: quillary-agent:
    // initial-upload-closes-no-bugs [usr/share/doc/quillary-agent/changelog.Debian.gz:1]", which
    // must equal lintian's output character for character.
    const std::string tag = ": initial-upload-closes-no-bugs [usr/share/doc/";
    const Build builds[] = {
        {packages, kVersion, "changelog.gz", {}},
        {revisionPackages,
         revised,
         "changelog.Debian.gz",
         {"O: quillary-agent" + tag + "quillary-agent/changelog.Debian.gz:1]",
          "O: quillary-agent-evolution" + tag + "quillary-agent-evolution/changelog.Debian.gz:1]",
          "O: quillary-devserver" + tag + "quillary-devserver/changelog.Debian.gz:1]"}},
    };
    for (const Build& build : builds) {
        // In this loop the name hides the fixture's method files(). The order of the names below
        // matters, since the Evolution package is taken as element 1 afterwards.
        std::vector<std::string> files;
        for (const std::string name :
             {"quillary-agent", "quillary-agent-evolution", "quillary-devserver"}) {
            const auto file =
                build.folder / (name + "_" + build.version + "_" + QUILLARY_DEB_ARCH + ".deb");
            ASSERT_TRUE(std::filesystem::exists(file)) << file;
            files.push_back(file.string());
            EXPECT_EQ(field(file, "Version"), build.version);
            // The changelog under the name lintian wants, headed by the package's version.
            TempDir tree;
            ASSERT_EQ(
                runProgram(tree, "/usr/bin/dpkg-deb", {"-x", file.string(), tree.path().string()})
                    .status,
                0);
            const auto doc = tree / "usr" / "share" / "doc" / name;
            const Output changelog = runProgram(
                tree, "/bin/sh",
                {"-c", "gzip -dc \"$1\" | head -n 1", "sh", (doc / build.changelog).string()});
            // The closing bracket and blank end the version, so a changelog headed "-10" doesn't
            // pass for revision "-1". In the same way " (" keeps quillary-agent from matching
            // quillary-agent-evolution.
            EXPECT_TRUE(changelog.out.starts_with(name + " (" + build.version + ") "))
                << file << ": " << changelog.out << changelog.err;
            // Each override says why (a comment before the tag).
            const auto overrides = tree / "usr" / "share" / "lintian" / "overrides" / name;
            // This works in both directions: an overrides file must be there for the build with a
            // revision and must be absent for the build without one.
            EXPECT_EQ(std::filesystem::exists(overrides), !build.overridden.empty()) << file;
            if (!build.overridden.empty()) {
                EXPECT_NE(readFile(overrides).find("# The first packaging of this version, for an "
                                                   "organisation's own repository"),
                          std::string::npos);
            }
        }
        EXPECT_NE(field(files[1], "Depends").find("quillary-agent (= " + build.version + ")"),
                  std::string::npos);

        // A limit of 0 makes lintian print every occurrence of a tag rather than the first few.
        // Without --show-overrides the overridden tags would not be listed, and the comparison
        // after the loop would have nothing to check.
        std::vector<std::string> arguments = {"--tag-display-limit", "0", "--show-overrides"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        const Output lintian = runProgram(scratch, "/usr/bin/lintian", arguments);
        EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
        std::set<std::string> overridden;
        std::istringstream lines(lintian.out);
        for (std::string line; std::getline(lines, line);) {
            // By default lintian's exit status reflects errors but not warnings, so a warning has
            // to be found in the text.
            EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:")) << line;
            if (line.starts_with("O:")) overridden.insert(line);
        }
        // Comparing sets catches an override nobody expected as well as one that no longer
        // applies. The build without a revision expects an empty set.
        EXPECT_EQ(overridden, build.overridden) << "nothing else is hidden: " << lintian.out;
    }
}

// The systemd user unit for headless and VDI sessions: valid as systemd reads it, restarted on
// failure, and enabled by nothing in the package.
TEST_F(PackageTest, TheUserUnitIsValidAndOff) {
    TempDir root;
    const auto tree = root / "tree";
    ASSERT_EQ(runProgram(root, "/usr/bin/dpkg-deb",
                         {"-x", (packages / kAgentPackage).string(), tree.string()})
                  .status,
              0);
    const std::string unit =
        readFile(tree / "usr" / "lib" / "systemd" / "user" / "quillary-agent.service");
    // The line ends on both sides demand the whole line, so a commented "#Restart=on-failure" or a
    // longer value isn't accepted. The checks below do the same.
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    // Not restarted for ever once the package is removed: the condition is checked at each start.
    EXPECT_NE(unit.find("\nConditionFileIsExecutable=/usr/bin/quillary-agent\n"),
              std::string::npos);
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/quillary-agent --headless\n"), std::string::npos);
    EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos);
    // WantedBy takes effect only when the unit is enabled, and enabling it for all users makes a
    // link under /etc/systemd. A package that ships nothing there leaves the choice to the
    // administrator.
    EXPECT_FALSE(std::filesystem::exists(tree / "etc" / "systemd")) << "no unit is enabled";

    ASSERT_TRUE(std::filesystem::exists("/usr/bin/systemd-analyze"))
        << "systemd-analyze is missing: scripts/install-deps.sh installs systemd";
    // systemd-analyze wants the program where the unit names it: the unpacked one.
    std::string local = unit;
    const std::string program = "/usr/bin/quillary-agent";
    const std::string unpacked = (tree / "usr/bin/quillary-agent").string();
    // The search goes on after the inserted text because the new path itself ends with the old
    // one. If a 23-character path at position 10 becomes one of 30, the search resumes at 40; from
    // 10 it would find the same program again at 17 and never end.
    for (auto at = local.find(program); at != std::string::npos;
         at = local.find(program, at + unpacked.size()))
        local.replace(at, program.size(), unpacked);
    testing::writeFile(root / "quillary-agent.service", local);
    // The check for manual pages is switched off, since the pages are only unpacked here and not
    // installed where man would look for them.
    const Output verified =
        runProgram(root, "/usr/bin/systemd-analyze",
                   {"verify", "--man=no", (root / "quillary-agent.service").string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // Remarks can be printed while the status is still 0, so both streams must be empty too.
    EXPECT_EQ(verified.out + verified.err, "") << "systemd finds nothing to complain about";
}

// Debian's hardening flags: every program and library of the packages is linked with relro and
// now, and the agent's code with the stack protector and fortified functions.
TEST_F(PackageTest, TheProgramsAreHardened) {
    if (!QUILLARY_HARDENING_ON) GTEST_SKIP() << "configured with QUILLARY_HARDENING=OFF";
    TempDir root;
    // All the packages go into one tree, which then looks like a machine with everything
    // installed, and one list of relative paths serves them all.
    for (const auto& package : {kAgentPackage, kEvolutionPackage, kServerPackage})
        ASSERT_EQ(runProgram(root, "/usr/bin/dpkg-deb",
                             {"-x", (packages / package).string(), (root / "tree").string()})
                      .status,
                  0);
    std::vector<std::string> objects = {"usr/bin/quillary-agent", "usr/bin/quillary-devserver",
                                        "usr/lib/quillary-agent/OutlookScriptObj",
                                        "usr/lib/quillary-agent/libquillary-core.so",
                                        "usr/lib/quillary-agent/libquillary-directory.so"};
#ifdef QUILLARY_HAVE_QT
    objects.push_back("usr/lib/quillary-agent/libquillary-qt-shell.so");
#endif
    // Full protection takes both marks. GNU_RELRO in the program headers names the part made
    // read-only after relocation; BIND_NOW in the dynamic section has the loader resolve all
    // functions at the start, so that their table can be in that part.
    for (const auto& object : objects) {
        const auto path = (root / "tree" / object).string();
        const Output headers = runProgram(root, "/usr/bin/readelf", {"-lW", path});
        EXPECT_NE(headers.out.find("GNU_RELRO"), std::string::npos) << object;
        const Output dynamic = runProgram(root, "/usr/bin/readelf", {"-dW", path});
        EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << object;
    }
    const Output symbols =
        runProgram(root, "/usr/bin/readelf",
                   {"--dyn-syms", "-W",
                    (root / "tree" / "usr/lib/quillary-agent/libquillary-core.so").string()});
    EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build leaves fortification out (it checks more)
    // Fortified C library functions are imported under names such as "__memcpy_chk@GLIBC". The at
    // sign matters: "__stack_chk_fail" has an underscore after "_chk", so the stack protector
    // alone can't satisfy this check.
    EXPECT_NE(symbols.out.find("_chk@"), std::string::npos) << "fortified functions";
#endif
}

// The build number and the Debian revision are set when the build is configured; the one version
// string goes into Info.plist, the man pages and the package's changelog and control data.
TEST(PackageVersion, IsSetAtConfigureTime) {
    // A plain TEST, since it configures a tree of its own and needs none of the built packages.
    // Nothing is compiled: the files checked below are there once CMake has configured.
    TempDir build;
    const Output configured =
        runProgram(build, QUILLARY_CMAKE,
                   {"-S", QUILLARY_SOURCE_DIR, "-B", (build / "tree").string(),
                    "-DQUILLARY_BUILD_NUMBER=57", "-DQUILLARY_DEBIAN_REVISION=2",
                    "-DQUILLARY_TESTS=OFF", "-DQUILLARY_BENCH=OFF", "-DQUILLARY_WITH_QT=OFF"});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const auto tree = build / "tree";
    const std::string cpack = readFile(tree / "CPackConfig.cmake");
    EXPECT_NE(cpack.find("set(CPACK_PACKAGE_VERSION \"1.0.0.57\")"), std::string::npos);
    EXPECT_NE(cpack.find("set(CPACK_DEBIAN_PACKAGE_RELEASE \"2\")"), std::string::npos);
    EXPECT_NE(readFile(tree / "share" / "quillary-agent" / "Info.plist")
                  .find("<key>CFBundleVersion</key>\n\t<string>57</string>"),
              std::string::npos);
    EXPECT_NE(readFile(tree / "packaging" / "man" / "quillary-agent.1")
                  .find("\"Quillary Agent 1.0.0.57\""),
              std::string::npos);
    // With a revision the package is not native, and lintian wants its changelog so named.
    EXPECT_TRUE(readFile(tree / "packaging" / "quillary-agent" / "changelog.Debian")
                    .starts_with("quillary-agent (1.0.0.57-2) "));
    // The generated install script names the file to be installed, so the name can be checked
    // without installing.
    EXPECT_NE(readFile(tree / "cmake_install.cmake").find("quillary-agent/changelog.Debian.gz"),
              std::string::npos);

    // One value has a letter in the number and the other a space in the revision. Either must stop
    // the configuration.
    for (const std::string wrong :
         {"-DQUILLARY_BUILD_NUMBER=5a", "-DQUILLARY_DEBIAN_REVISION=1 2"}) {
        const Output refused =
            runProgram(build, QUILLARY_CMAKE,
                       {"-S", QUILLARY_SOURCE_DIR, "-B", (build / "wrong").string(), wrong,
                        "-DQUILLARY_TESTS=OFF", "-DQUILLARY_BENCH=OFF", "-DQUILLARY_WITH_QT=OFF"});
        EXPECT_NE(refused.status, 0) << wrong;
        // The tree has to go before the next value is tried. CMake keeps -D values in its cache,
        // so the rejected build number would still be there and make the second run fail for the
        // wrong reason.
        std::filesystem::remove_all(build / "wrong");
    }
}

TEST_F(PackageTest, TheUnpackedProgramsRunAnUpdate) {
    TempDir root;
    const auto tree = root / "tree";
    // Agent and server share one tree, but the Evolution module is left out, so the update below
    // also shows that the agent runs without it.
    for (const auto& package : {kAgentPackage, kServerPackage}) {
        const Output unpacked = runProgram(root, "/usr/bin/dpkg-deb",
                                           {"-x", (packages / package).string(), tree.string()});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    }
    const std::string agent = (tree / "usr" / "bin" / "quillary-agent").string();
    const Output version = runProgram(root, agent, {"--version"});
    EXPECT_EQ(version.out, "Quillary Agent " QUILLARY_VERSION "\n")
        << "the stripped agent finds its core and its bundle: " << version.err;
    // One version string: --version, the man pages and the package.
    for (const auto& page : {"man1/quillary-agent.1.gz", "man5/quillary-agent-settings.5.gz",
                             "man1/quillary-devserver.1.gz"}) {
        const Output man = runProgram(root, "/bin/sh",
                                      {"-c", "gzip -dc \"$1\" | head -n 1", "sh",
                                       (tree / "usr" / "share" / "man" / page).string()});
        EXPECT_NE(man.out.find("\"Quillary Agent " QUILLARY_VERSION "\""), std::string::npos)
            << page << ": " << man.out;
    }
    EXPECT_TRUE(kVersion.starts_with(QUILLARY_VERSION)) << kVersion;

    // The sample settings, placed where the package's agent looks on Linux, read cleanly.
    const auto machine = root / "etc";
    const auto settings = machine / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt";
    writeFile(settings, readFile(tree / "usr" / "share" / "doc" / "quillary-agent" / "examples" /
                                 "settings" / "Corvane Quillary Agent.txt"));
    // Home, machine settings and mail store all point into the temporary folder, so the run uses
    // neither the real user's files nor the settings of the machine. The log read at the end is
    // under this home as well.
    const std::map<std::string, std::string> environment{
        {"HOME", (root / "home").string()},
        {"QUILLARY_MACHINE_LIBRARY", machine.string()},
        {"QUILLARY_MAILSTORE", (root / "MailStore").string()}};
    EXPECT_EQ(runProgram(root, agent, {"--check-config"}, environment).status, 0);

    // One update from the unpacked development server through the unpacked script object.
    // The server's --data defaults to the samples installed beside it.
    const testing::DevServerProcess server(tree / "usr" / "bin" / "quillary-devserver", {},
                                           root / "reports", root.path());
    // Without a port there is nothing to write into the settings, so the test stops here.
    ASSERT_GT(server.port(), 0);
    const std::string port = std::to_string(server.port());
    // This replaces the sample settings checked above, and can only be written now because the
    // port isn't known before the server runs. The server is declared after the temporary folder,
    // so it is destroyed first and its files are still there when it stops.
    writeFile(settings, "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + port +
                            "\nUserEmailAddress=alice@example.com\n");
    const Output update = runProgram(root, agent, {"--headless", "--once"}, environment);
    // The message is put together only when the check fails; it then shows the agent's log, which
    // would otherwise be deleted with the temporary folder.
    EXPECT_EQ(update.status, 0) << update.err
                                << readFile(root / "home" / "Library" / "Logs" /
                                            "Corvane Quillary Agent.log");
}

}  // namespace
}  // namespace quillary
