#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "launchd/LaunchAgentLoginItem.h"
#include "launchd/LaunchControl.h"
#include "platform/PropertyList.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "tests/launchd/AgentSamples.h"
#include "tests/support/TestSupport.h"

namespace quillary::launchd {
namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using Dict = PlistValue::Dict;
using samples::encoded;
using samples::fullAgent;
using samples::fullDict;
using Seconds = std::chrono::duration<double>;

// Upper bound for the stand-in tool to report; reached only when something is broken.
constexpr Seconds kEventLimit{20};

std::shared_ptr<platform::ProcessLauncher> posixLauncher() {
    static auto launcher = std::make_shared<platform::PosixProcessLauncher>();
    return launcher;
}

fs::path findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

// One call of the stand-in launchctl: its process id and its arguments.
struct Invocation {
    long pid = 0;
    std::vector<std::string> arguments;
};

// A temporary HOME with a LaunchAgents folder and a stand-in launchctl that prints `listing`
// for "list" and otherwise reports its pid and arguments through a FIFO.
class LaunchControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(agentsFolder());
        ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
        quillary::testing::writeFile(tool(),
                                     "#!/bin/sh\n"
                                     "if [ \"$1\" = list ]; then cat '" +
                                         listingFile().string() +
                                         "'; exit 0; fi\n"
                                         "printf '%s\\0' \"$$\" \"$@\" > '" +
                                         fifo().string() + "'\n");
        fs::permissions(tool(), fs::perms::owner_all);
        setListing("");
        // Opened before any writer so that the reads below can wait on the tool's report.
        reader_ = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
    }
    void TearDown() override {
        if (reader_ >= 0) ::close(reader_);
    }

    fs::path agentsFolder() const { return sandbox_.home() / "Library" / "LaunchAgents"; }
    fs::path tool() const { return tools_.path() / "launchctl"; }
    fs::path fifo() const { return tools_.path() / "record.fifo"; }
    fs::path listingFile() const { return tools_.path() / "listing"; }
    void setListing(const std::string& text) { quillary::testing::writeFile(listingFile(), text); }

    LaunchControl::ToolPaths standIn() const {
        LaunchControl::ToolPaths paths;
        paths.launchctl = tool();
        return paths;
    }

    // Waits for the stand-in's report: everything one writer sent, up to its closing the FIFO.
    Invocation nextInvocation() {
        std::string bytes;
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(kEventLimit);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{reader_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(reader_, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 && (fd.revents & POLLHUP)) break;  // the writer has closed
        }
        // Reopen so that the next writer starts a fresh report.
        ::close(reader_);
        reader_ = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        Invocation invocation;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(bytes.substr(start, end - start));
        if (fields.empty()) return invocation;
        invocation.pid = std::stol(fields.front());
        invocation.arguments.assign(fields.begin() + 1, fields.end());
        return invocation;
    }

    // Whether the process has been reaped (it is neither running nor a zombie) in time.
    static bool reaped(long pid) {
        const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(kEventLimit);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::access(stat.c_str(), F_OK) != 0) return true;  // no process, no zombie
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void expectInvocation(const std::vector<std::string>& arguments) {
        const Invocation invocation = nextInvocation();
        EXPECT_EQ(invocation.arguments, arguments);
        ASSERT_GT(invocation.pid, 0);
        EXPECT_TRUE(reaped(invocation.pid))
            << "process " << invocation.pid << " left behind: "
            << quillary::testing::readFile("/proc/" + std::to_string(invocation.pid) + "/stat");
    }

    quillary::testing::Sandbox sandbox_;
    quillary::testing::TempDir tools_;
    LaunchControl control_{posixLauncher(), standIn()};
    int reader_ = -1;
};

TEST_F(LaunchControlTest, LaunchAgentsFolderFollowsHome) {
    EXPECT_EQ(control_.launchAgentsDirectory(), agentsFolder());
    EXPECT_EQ(LaunchControl::shared().launchAgentsDirectory(), agentsFolder());
    LaunchControl::ToolPaths defaults;
    EXPECT_EQ(defaults.launchctl, "/bin/launchctl");
    EXPECT_EQ(defaults.grep, "/usr/bin/grep");
    EXPECT_EQ(defaults.cut, "/usr/bin/cut");
    EXPECT_EQ(LaunchControl(posixLauncher()).toolPaths().launchctl, "/bin/launchctl");
}

TEST_F(LaunchControlTest, WriteCreatesLabelPlistAndReadGivesTheSameRecord) {
    auto agent = fullAgent();
    agent->setUrl(std::nullopt);
    ASSERT_TRUE(control_.write(*agent));
    const fs::path file = agentsFolder() / "com.corvane.full.plist";
    EXPECT_EQ(agent->url(), file);
    const std::string xml = quillary::testing::readFile(file);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << xml;
    EXPECT_NE(xml.find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
              std::string::npos);
    EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);

    auto back = control_.read("com.corvane.full.plist");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ((*back)->url(), file);
    EXPECT_EQ(encoded(**back), fullDict());

    auto byLocation = control_.read(file);
    ASSERT_TRUE(byLocation);
    EXPECT_EQ((*byLocation)->url(), file);
}

TEST_F(LaunchControlTest, WriteAppendsThePlistExtensionUnlessExactlyPresent) {
    const std::tuple<std::string, std::string> cases[] = {
        {"job", "job.plist"},
        {"job.plist", "job.plist"},
        {"other.PLIST", "other.PLIST.plist"},
        {"notes.txt", "notes.txt.plist"},
        {"two.plist.bak", "two.plist.bak.plist"},
    };
    for (const auto& [name, created] : cases) {
        LaunchAgent byName("com.corvane.name", {"/bin/true"});
        ASSERT_TRUE(control_.write(byName, name)) << name;
        EXPECT_EQ(byName.url(), agentsFolder() / created) << name;
        EXPECT_TRUE(fs::exists(agentsFolder() / created)) << name;

        LaunchAgent byLocation("com.corvane.location", {"/bin/true"});
        const fs::path folder = tools_.path();
        ASSERT_TRUE(control_.write(byLocation, folder / name)) << name;
        EXPECT_EQ(byLocation.url(), folder / created) << name;
    }
    EXPECT_FALSE(fs::exists(agentsFolder() / "job"));
    EXPECT_FALSE(fs::exists(agentsFolder() / "other.PLIST"));
}

TEST_F(LaunchControlTest, WriteFailsIntoAMissingFolderAndLeavesTheRecordAlone) {
    fs::remove_all(agentsFolder());
    LaunchAgent agent("com.corvane.missing", {"/bin/true"});
    auto written = control_.write(agent);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, LaunchError::Kind::fileSystem);
    EXPECT_FALSE(agent.url());
    EXPECT_FALSE(fs::exists(agentsFolder()));

    // Replacing an existing file keeps no trace of the old content.
    fs::create_directories(agentsFolder());
    const fs::path file = agentsFolder() / "com.corvane.missing.plist";
    quillary::testing::writeFile(file, std::string(10000, 'x'));
    ASSERT_TRUE(control_.write(agent));
    auto back = control_.read(file);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(encoded(**back), encoded(agent));
}

TEST_F(LaunchControlTest, ReadReportsMissingAndInvalidFiles) {
    quillary::testing::writeFile(agentsFolder() / "com.corvane.plain.plist", "not a property list");
    quillary::testing::writeFile(agentsFolder() / "nolabel.plist",
                                 *platform::toXmlPropertyList(PlistValue(Dict{{"Program", "/p"}})));
    quillary::testing::writeFile(
        agentsFolder() / "badweekday.plist",
        *platform::toXmlPropertyList(
            PlistValue(Dict{{"Label", "w"}, {"StartCalendarInterval", Dict{{"Weekday", 0}}}})));
    // A binary list with a UTF-16 label holding U+0000 once made libplist abort the process.
    const char nulLabel[] =
        "bplist00\xd1\x01\x02\x55Label\x63\x00\xfc\x00\x00\x00\x79\x08\x0b\x11\x00\x00\x00"
        "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x18";
    quillary::testing::writeFile(agentsFolder() / "nul.plist",
                                 std::string_view(nulLabel, sizeof nulLabel - 1));
    // The same in a dictionary key.
    const char nulKey[] =
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x62\x00\xfc\x00\x00\x51\x78\x08\x0b"
        "\x10\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12";
    quillary::testing::writeFile(agentsFolder() / "nulkey.plist",
                                 std::string_view(nulKey, sizeof nulKey - 1));
    const std::tuple<std::string, LaunchError::Kind> cases[] = {
        {"nul.plist", LaunchError::Kind::decoding},
        {"nulkey.plist", LaunchError::Kind::decoding},
        {"absent.plist", LaunchError::Kind::fileSystem},
        {"com.corvane.plain", LaunchError::Kind::fileSystem},  // no extension is added
        {"com.corvane.plain.plist", LaunchError::Kind::decoding},
        {"nolabel.plist", LaunchError::Kind::decoding},
        {"badweekday.plist", LaunchError::Kind::decoding},
    };
    for (const auto& [name, kind] : cases) {
        auto read = control_.read(name);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().kind, kind) << name << ": " << read.error().text();
        EXPECT_FALSE(read.error().text().empty());
    }
}

TEST_F(LaunchControlTest, LocatePicksTheLastVisibleFileWithTheLabel) {
    auto write = [&](const std::string& name, const std::string& label) {
        LaunchAgent agent(label, {"/bin/true"});
        ASSERT_TRUE(control_.write(agent, name));
    };
    write("a-first.plist", "com.corvane.twice");
    write("b-second.plist", "com.corvane.twice");
    write(".hidden.plist", "com.corvane.hidden");
    write("other.plist", "com.corvane.other");
    quillary::testing::writeFile(agentsFolder() / "c-junk.plist", "\x01\x02 not a plist");
    quillary::testing::writeFile(agentsFolder() / "sub" / "nested.plist",
                                 quillary::testing::readFile(agentsFolder() / "other.plist"));
    write("sub/inner.plist", "com.corvane.nested");

    LaunchAgent twice("com.corvane.twice", {});
    ASSERT_TRUE(control_.locate(twice));
    EXPECT_EQ(twice.url(), agentsFolder() / "b-second.plist");

    LaunchAgent hidden("com.corvane.hidden", {});
    ASSERT_TRUE(control_.locate(hidden));
    EXPECT_FALSE(hidden.url());

    LaunchAgent nested("com.corvane.nested", {});
    ASSERT_TRUE(control_.locate(nested));
    EXPECT_FALSE(nested.url());

    LaunchAgent unknown("com.corvane.unknown", {});
    unknown.setUrl(fs::path("/kept/as/it/was.plist"));
    ASSERT_TRUE(control_.locate(unknown));
    EXPECT_EQ(unknown.url(), fs::path("/kept/as/it/was.plist"));

    fs::remove_all(agentsFolder());
    auto unlisted = control_.locate(unknown);
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().kind, LaunchError::Kind::fileSystem);
}

TEST_F(LaunchControlTest, PythonPlistlibReadsWhatWeWriteAndWritesWhatWeRead) {
    const fs::path python = findOnPath("python3");
    ASSERT_FALSE(python.empty()) << "python3 is needed for this test";
    auto agent = fullAgent();
    ASSERT_TRUE(control_.write(*agent));
    const fs::path ours = *agent->url();
    const fs::path theirsXml = agentsFolder() / "python-xml.plist";
    const fs::path theirsBinary = agentsFolder() / "python-binary.plist";
    const fs::path literal = agentsFolder() / "python-literal.plist";
    const char* script = R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    job = plistlib.load(f)
assert isinstance(job, dict), type(job)
assert job['Label'] == 'com.corvane.full' and job['Umask'] == 18 and job['Disabled'] is True
assert job['StartCalendarInterval'] == {'Month': 3, 'Weekday': 5, 'Day': 2, 'Hour': 3, 'Minute': 4}
assert job['Nice'] == -5 and job['ProcessType'] == 'Interactive', job
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(job, f, fmt=plistlib.FMT_XML)
with open(sys.argv[3], 'wb') as f:
    plistlib.dump(job, f, fmt=plistlib.FMT_BINARY)
with open(sys.argv[4], 'wb') as f:
    plistlib.dump({'Label': 'from.python', 'ProgramArguments': ['/bin/echo', 'grüß'],
                   'Nice': -30, 'KeepAlive': False, 'Unknown': [1, 2.5]}, f,
                  fmt=plistlib.FMT_BINARY)
)";
    auto run = posixLauncher()->run({python,
                                     {"-c", script, ours.string(), theirsXml.string(),
                                      theirsBinary.string(), literal.string()}},
                                    "", Seconds(60));
    ASSERT_TRUE(run) << run.error().describe();
    ASSERT_EQ(run->exitStatus, 0) << "plistlib could not read " << ours;

    for (const fs::path& file : {theirsXml, theirsBinary}) {
        auto back = control_.read(file);
        ASSERT_TRUE(back) << file << ": " << back.error().text();
        EXPECT_EQ(encoded(**back), fullDict()) << file;
    }
    auto fromPython = control_.read(literal);
    ASSERT_TRUE(fromPython) << fromPython.error().text();
    EXPECT_EQ(encoded(**fromPython),
              (Dict{{"Label", "from.python"},
                    {"ProgramArguments", PlistValue::Array{"/bin/echo", "grüß"}},
                    {"Nice", -30},
                    {"KeepAlive", false}}));
}

TEST_F(LaunchControlTest, LoadNeedsAUrlAndThenPassesThePathAsOneArgument) {
    // Shell syntax in the label must reach launchctl untouched, as one argument.
    const std::string label = "com.corvane.odd name;$(touch pwned)'\"";
    LaunchAgent agent(label, {"/bin/true"});
    auto refused = control_.load(agent);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LaunchError::Kind::urlNotSet);
    EXPECT_EQ(refused.error().text(), "The URL is not set for agent " + label);
    EXPECT_EQ(refused.error().label, label);
    auto refusedUnload = control_.unload(agent);
    ASSERT_FALSE(refusedUnload);
    EXPECT_EQ(refusedUnload.error().text(), "The URL is not set for agent " + label);

    // Nothing was started above: the first report is that of start.
    ASSERT_TRUE(control_.start(agent));
    expectInvocation({"start", label});
    ASSERT_TRUE(control_.stop(agent));
    expectInvocation({"stop", label});

    ASSERT_TRUE(control_.write(agent));
    const std::string path = agent.url()->string();
    EXPECT_EQ(path, (agentsFolder() / (label + ".plist")).string());
    ASSERT_TRUE(control_.load(agent));
    expectInvocation({"load", path});
    ASSERT_TRUE(control_.unload(agent));
    expectInvocation({"unload", path});
}

TEST_F(LaunchControlTest, LoginItemWritesLoadsUnloadsAndRemovesTheAgentsJob) {
    LaunchAgentLoginItem item("com.corvane.quillary.agent", {"/opt/quillary/bin/quillary-agent"},
                              control_);
    const fs::path file = agentsFolder() / "com.corvane.quillary.agent.plist";
    EXPECT_FALSE(item.isInstalled());
    ASSERT_TRUE(item.install());
    EXPECT_TRUE(item.isInstalled());
    expectInvocation({"load", file.string()});
    auto job = control_.read(file);
    ASSERT_TRUE(job);
    EXPECT_EQ((*job)->program(), "/opt/quillary/bin/quillary-agent");
    EXPECT_EQ((*job)->runAtLoad(), true);

    ASSERT_TRUE(item.remove());
    expectInvocation({"unload", file.string()});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(item.remove()) << "removing a missing item succeeds";
}

TEST_F(LaunchControlTest, LoadPassesARelativeFileAsAnAbsolutePath) {
    LaunchAgent agent("com.corvane.relative", {});
    agent.setUrl(fs::path("-w.plist"));  // would read as launchctl's option if passed bare
    ASSERT_TRUE(control_.load(agent));
    expectInvocation({"load", (fs::current_path() / "-w.plist").string()});
}

TEST_F(LaunchControlTest, TheRecordsOwnOperationsUseTheSharedControl) {
    const LaunchControl::ToolPaths saved = LaunchControl::shared().toolPaths();
    LaunchControl::shared().setToolPaths(standIn());
    LaunchAgent agent("com.corvane.self", {"/bin/true"});
    EXPECT_EQ(agent.load().error().kind, LaunchError::Kind::urlNotSet);
    ASSERT_TRUE(LaunchControl::shared().write(agent));
    ASSERT_TRUE(agent.load());
    expectInvocation({"load", agent.url()->string()});
    ASSERT_TRUE(agent.unload());
    expectInvocation({"unload", agent.url()->string()});
    ASSERT_TRUE(agent.start());
    expectInvocation({"start", "com.corvane.self"});
    ASSERT_TRUE(agent.stop());
    expectInvocation({"stop", "com.corvane.self"});
    setListing("321\t0\tcom.corvane.self\n");
    auto status = agent.status();
    LaunchControl::shared().setToolPaths(saved);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, AgentStatus::running(321));
}

TEST_F(LaunchControlTest, AMissingLaunchctlIsReportedAsAProcessError) {
    LaunchControl::ToolPaths missing;
    missing.launchctl = tools_.path() / "no-such-launchctl";
    LaunchControl control(posixLauncher(), missing);
    LaunchAgent agent("com.corvane.x", {});
    agent.setUrl(tools_.path() / "x.plist");
    for (auto result :
         {control.load(agent), control.unload(agent), control.start(agent), control.stop(agent)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, LaunchError::Kind::process);
        EXPECT_NE(result.error().text().find("no-such-launchctl"), std::string::npos)
            << result.error().text();
    }
    auto status = control.status(agent);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, LaunchError::Kind::process);
}

TEST_F(LaunchControlTest, StatusReadsTheFirstColumnOfTheJobsLine) {
    const std::string header = "PID\tStatus\tLabel\n";
    struct Case {
        const char* name;
        std::string listing;
        std::string label;
        std::optional<AgentStatus> status;  // absent: a listing error
    };
    const Case cases[] = {
        {"running", header + "512\t0\tcom.corvane.agent\n-\t0\tcom.apple.x\n", "com.corvane.agent",
         AgentStatus::running(512)},
        {"loaded", header + "-\t78\tcom.corvane.agent\n77\t0\tcom.other\n", "com.corvane.agent",
         AgentStatus::loaded()},
        {"not listed", header + "77\t0\tcom.other\n", "com.corvane.agent", AgentStatus::unloaded()},
        {"empty listing", "", "com.corvane.agent", AgentStatus::unloaded()},
        {"several lines", header + "1\t0\tcom.corvane.agent\n-\t0\tcom.corvane.agent.helper\n",
         "com.corvane.agent", std::nullopt},
        {"not tab separated", "512 0 com.corvane.agent\n", "com.corvane.agent", std::nullopt},
        {"label like an option", header + "77\t0\t-v\n88\t0\tcom.other\n", "-v",
         AgentStatus::running(77)},
    };
    for (const Case& c : cases) {
        setListing(c.listing);
        LaunchAgent agent(c.label, {});
        auto status = control_.status(agent);
        if (c.status) {
            ASSERT_TRUE(status) << c.name << ": " << status.error().text();
            EXPECT_EQ(*status, *c.status) << c.name << ": " << status->description();
        } else {
            ASSERT_FALSE(status) << c.name << ": " << status->description();
            EXPECT_EQ(status.error().kind, LaunchError::Kind::listing) << c.name;
        }
    }
}

TEST(LaunchdStatusListing, OutputForms) {
    const std::tuple<std::string, std::optional<AgentStatus>> cases[] = {
        {"-\n", AgentStatus::loaded()},
        {"\r\n-\r\n", AgentStatus::loaded()},
        {"", AgentStatus::unloaded()},
        {"\n\n", AgentStatus::unloaded()},
        {"\xFF\xFE", AgentStatus::unloaded()},  // not UTF-8
        {"512\n", AgentStatus::running(512)},
        {"0042\xE2\x80\xA8", AgentStatus::running(42)},
        {"1\n2\n", std::nullopt},
        {"-\n-\n", std::nullopt},
        {"+5\n", std::nullopt},
        {"-5\n", std::nullopt},
        {" 5\n", std::nullopt},
        {"5x\n", std::nullopt},
        {"99999999999999999999\n", std::nullopt},
        {"PID\n", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        auto status = LaunchControl::statusFromListing(output);
        if (expected) {
            ASSERT_TRUE(status) << output;
            EXPECT_EQ(*status, *expected) << output;
        } else {
            ASSERT_FALSE(status) << output << " gave " << status->description();
            EXPECT_EQ(status.error().kind, LaunchError::Kind::listing);
            EXPECT_FALSE(status.error().text().empty());
        }
    }
    EXPECT_EQ(AgentStatus::running(1), AgentStatus::running(1));
    EXPECT_NE(AgentStatus::running(1), AgentStatus::running(2));
    EXPECT_NE(AgentStatus::loaded(), AgentStatus::unloaded());
    EXPECT_EQ(AgentStatus::running(7).pid(), 7);
    EXPECT_FALSE(AgentStatus::loaded().pid());
}

}  // namespace
}  // namespace quillary::launchd
