// The Debian packages built from this build with cpack: their files, their control data, lintian's
// verdict, and the unpacked programs running one update.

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

const std::string kVersion = QUILLARY_PROJECT_VERSION;
const std::string kAgentPackage = "quillary-agent_" + kVersion + "_" + QUILLARY_DEB_ARCH + ".deb";
const std::string kServerPackage =
    "quillary-devserver_" + kVersion + "_" + QUILLARY_DEB_ARCH + ".deb";

struct Output {
    int status;
    std::string out;
    std::string err;
};

// Runs a program to its end (at most two minutes) and returns what it printed.
Output runProgram(const TempDir& dir, const std::string& program,
                  const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment = {}) {
    static int count = 0;
    const auto out = dir / ("run" + std::to_string(++count) + ".out");
    const auto err = dir / ("run" + std::to_string(count) + ".err");
    ChildProcess child(program, arguments, environment, out, err);
    return {child.wait(120s).value_or(-1), readFile(out), readFile(err)};
}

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
        std::getline(fields >> std::ws, entry.path);
        if (entry.path.starts_with(".")) entry.path.erase(0, 1);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The packages come from the ctest fixture package_build (cpack into QUILLARY_PACKAGE_DIR).
class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& package : {kAgentPackage, kServerPackage})
            ASSERT_TRUE(std::filesystem::exists(packages / package))
                << packages / package << " is missing: ctest runs package_build first";
    }

    std::vector<Entry> files(const std::string& package) {
        const Output listing =
            runProgram(scratch, "/usr/bin/dpkg-deb", {"-c", (packages / package).string()});
        EXPECT_EQ(listing.status, 0) << listing.err;
        return parseListing(listing.out);
    }
    std::string field(const std::string& package, const std::string& name) {
        const Output value =
            runProgram(scratch, "/usr/bin/dpkg-deb", {"-f", (packages / package).string(), name});
        EXPECT_EQ(value.status, 0) << value.err;
        std::string text = value.out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    static inline const std::filesystem::path packages = QUILLARY_PACKAGE_DIR;
    TempDir scratch;
};

TEST_F(PackageTest, TheAgentsPackageHoldsTheProgramsTheBundleAndTheSystemFiles) {
    const auto entries = files(kAgentPackage);
    std::set<std::string> paths;
    for (const auto& entry : entries) {
        paths.insert(entry.path);
        EXPECT_EQ(entry.owner, "root/root") << entry.path;
        EXPECT_TRUE(entry.path.starts_with("/usr/") || entry.path == "/etc/" ||
                    entry.path.starts_with("/etc/xdg/"))
            << entry.path;
    }
    std::vector<std::string> required = {
        "/usr/bin/quillary-agent",
        "/usr/lib/quillary-agent/libquillary-core.so",
        "/usr/lib/quillary-agent/libquillary-directory.so",
        "/usr/share/quillary-agent/Info.plist",
        "/usr/share/quillary-agent/OutlookScriptObj",
        "/usr/share/quillary-agent/menu_icon.png",
        "/usr/share/quillary-agent/menu_icon_progress.png",
        "/usr/share/quillary-agent/Credits.txt",
        "/usr/share/man/man1/quillary-agent.1.gz",
        "/usr/share/applications/quillary-agent.desktop",
        "/usr/share/icons/hicolor/32x32/apps/quillary-agent.png",
        "/etc/xdg/autostart/quillary-agent.desktop",
        "/usr/share/doc/quillary-agent/copyright",
        "/usr/share/doc/quillary-agent/changelog.gz",
        "/usr/share/doc/quillary-agent/admin.md",
        "/usr/share/doc/quillary-agent/settings.md",
        "/usr/share/doc/quillary-agent/settings.schema.json",
        "/usr/share/doc/quillary-agent/examples/settings/Corvane Quillary Agent.txt",
        "/usr/share/doc/quillary-agent/examples/settings/Corvane Quillary Agent.plist",
        "/usr/share/lintian/overrides/quillary-agent",
    };
#ifdef QUILLARY_HAVE_QT
    required.push_back("/usr/lib/quillary-agent/libquillary-qt-shell.so");
#endif
    for (const auto& path : required) EXPECT_TRUE(paths.contains(path)) << path;
    EXPECT_FALSE(paths.contains("/usr/bin/quillary-devserver")) << "a package of its own";
    for (const auto& entry : entries) {
        if (entry.path == "/usr/bin/quillary-agent" ||
            entry.path == "/usr/share/quillary-agent/OutlookScriptObj") {
            EXPECT_EQ(entry.mode, "-rwxr-xr-x") << entry.path;
        }
        if (entry.path.ends_with(".desktop") || entry.path.ends_with(".gz")) {
            EXPECT_EQ(entry.mode, "-rw-r--r--") << entry.path;
        }
    }

    EXPECT_EQ(field(kAgentPackage, "Package"), "quillary-agent");
    EXPECT_EQ(field(kAgentPackage, "Version"), kVersion);
    const std::string depends = field(kAgentPackage, "Depends");
    EXPECT_NE(depends.find("libldap"), std::string::npos) << depends;
#ifdef QUILLARY_HAVE_QT
    EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
#endif
    const Output conffiles =
        runProgram(scratch, "/bin/sh",
                   {"-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -xO ./conffiles", "sh",
                    (packages / kAgentPackage).string()});
    EXPECT_EQ(conffiles.out, "/etc/xdg/autostart/quillary-agent.desktop\n") << conffiles.err;
}

TEST_F(PackageTest, TheDevelopmentServerIsAPackageOfItsOwn) {
    std::set<std::string> paths;
    for (const auto& entry : files(kServerPackage))
        if (!entry.mode.starts_with("d")) paths.insert(entry.path);
    for (const auto& path : paths)
        EXPECT_TRUE(path == "/usr/bin/quillary-devserver" ||
                    path == "/usr/share/man/man1/quillary-devserver.1.gz" ||
                    path.starts_with("/usr/share/doc/quillary-devserver/"))
            << path;
    EXPECT_TRUE(paths.contains("/usr/bin/quillary-devserver"));
    EXPECT_TRUE(paths.contains(
        "/usr/share/doc/quillary-devserver/examples/alice@example.com/assignment.xml"));
    EXPECT_NE(field(kServerPackage, "Depends").find("quillary-agent (= " + kVersion + ")"),
              std::string::npos)
        << "the server links the agent's core library";
}

TEST_F(PackageTest, LintianFindsNoErrors) {
    const Output lintian =
        runProgram(scratch, "/usr/bin/lintian",
                   {"--tag-display-limit", "0", (packages / kAgentPackage).string(),
                    (packages / kServerPackage).string()});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    std::istringstream lines(lintian.out);
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("E:")) << line;

    // The one tag overridden, with its reason in packaging/lintian-overrides: the bundle's
    // script object.
    const Output overrides = runProgram(
        scratch, "/bin/sh",
        {"-c",
         "dpkg-deb --fsys-tarfile \"$1\" | tar -xO ./usr/share/lintian/overrides/quillary-agent",
         "sh", (packages / kAgentPackage).string()});
    std::vector<std::string> tags;
    std::istringstream overrideLines(overrides.out);
    for (std::string line; std::getline(overrideLines, line);)
        if (!line.empty() && !line.starts_with("#")) tags.push_back(line);
    EXPECT_EQ(tags, std::vector<std::string>{"quillary-agent: arch-dependent-file-in-usr-share "
                                             "[usr/share/quillary-agent/OutlookScriptObj]"})
        << overrides.err;
}

TEST_F(PackageTest, TheUnpackedProgramsRunAnUpdate) {
    TempDir root;
    const auto tree = root / "tree";
    for (const auto& package : {kAgentPackage, kServerPackage}) {
        const Output unpacked = runProgram(root, "/usr/bin/dpkg-deb",
                                           {"-x", (packages / package).string(), tree.string()});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    }
    const std::string agent = (tree / "usr" / "bin" / "quillary-agent").string();
    const Output version = runProgram(root, agent, {"--version"});
    EXPECT_EQ(version.out,
              "Quillary Agent " QUILLARY_SHORT_VERSION " (" QUILLARY_BUILD_NUMBER ")\n")
        << "the stripped agent finds its core and its bundle: " << version.err;

    // The sample settings, placed where the package's agent looks on Linux, read cleanly.
    const auto machine = root / "etc";
    const auto settings = machine / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt";
    writeFile(settings, readFile(tree / "usr" / "share" / "doc" / "quillary-agent" / "examples" /
                                 "settings" / "Corvane Quillary Agent.txt"));
    const std::map<std::string, std::string> environment{
        {"HOME", (root / "home").string()},
        {"QUILLARY_MACHINE_LIBRARY", machine.string()},
        {"QUILLARY_MAILSTORE", (root / "MailStore").string()}};
    EXPECT_EQ(runProgram(root, agent, {"--check-config"}, environment).status, 0);

    // One update from the unpacked development server through the unpacked script object.
    const testing::DevServerProcess server(
        tree / "usr" / "bin" / "quillary-devserver",
        tree / "usr" / "share" / "doc" / "quillary-devserver" / "examples", root / "reports",
        root.path());
    ASSERT_GT(server.port(), 0);
    const std::string port = std::to_string(server.port());
    writeFile(settings, "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + port +
                            "\nUserEmailAddress=alice@example.com\n");
    const Output update = runProgram(root, agent, {"--headless", "--once"}, environment);
    EXPECT_EQ(update.status, 0) << update.err
                                << readFile(root / "home" / "Library" / "Logs" /
                                            "Corvane Quillary Agent.log");
}

}  // namespace
}  // namespace quillary
