/*
 * Runs launch agent records, the control that writes, reads, locates, loads and queries them, and
 * the login item built on top against a scratch home folder and shell scripts in place of
 * launchctl, so that no real job is touched. Commands travel one way through a FIFO: the script
 * reports its process id and arguments, and the test compares them and then waits for that process
 * to vanish from /proc. Status travels the other way: the script prints a prepared listing, which
 * the control filters down to one job's state. Because the FIFO carries one report at a time, each
 * command must be followed by its check before the next command is issued.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>

#include "launchd/LaunchAgentLoginItem.h"
#include "launchd/LaunchControl.h"
#include "platform/PropertyList.h"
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
using samples::posixLauncher;
using samples::runPython;
using Seconds = std::chrono::duration<double>;

// Upper bound for the stand-in tool to report; reached only when something is broken.
constexpr Seconds kEventLimit{20};

// One call of the stand-in launchctl: its process id and its arguments.
struct Invocation {
    // Stays 0 when no report arrived, which expectInvocation turns into a failure before it looks
    // for the process.
    long pid = 0;
    std::vector<std::string> arguments;
};

// A temporary HOME with a LaunchAgents folder and a stand-in launchctl that prints `listing`
// for "list" and otherwise reports its pid and arguments through a FIFO.
class LaunchControlTest : public ::testing::Test {
  protected:
    // The order matters: the FIFO must exist before a script redirects into it, since the shell
    // would otherwise create a regular file of that name, and it must exist before the reader is
    // opened.
    void SetUp() override {
        fs::create_directories(agentsFolder());
        ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
        // Each value is ended by a NUL, the one byte an argument cannot contain, so blanks, quotes
        // and line breaks in labels survive. A call of "start a b" with one quoted label and pid
        // 41 arrives as 41, start and "a b", each followed by a NUL. The "list" branch leaves
        // before the printf, so status queries put nothing into the FIFO.
        quillary::testing::writeFile(tool(),
                                     "#!/bin/sh\n"
                                     "if [ \"$1\" = list ]; then cat '" +
                                         listingFile().string() +
                                         "'; exit 0; fi\n"
                                         "printf '%s\\0' \"$$\" \"$@\" > '" +
                                         fifo().string() + "'\n");
        fs::permissions(tool(), fs::perms::owner_all);
        // An empty listing file lets the script's cat succeed in tests that never set a listing of
        // their own.
        setListing("");
        // Opened before any writer so that the reads below can wait on the tool's report.
        reader_ = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
    }
    void TearDown() override {
        // The descriptor is still -1 when SetUp stopped at an earlier assertion, and TearDown runs
        // even then.
        if (reader_ >= 0) ::close(reader_);
    }

    fs::path agentsFolder() const { return sandbox_.home() / "Library" / "LaunchAgents"; }
    fs::path tool() const { return tools_.path() / "launchctl"; }
    fs::path fifo() const { return tools_.path() / "record.fifo"; }
    fs::path listingFile() const { return tools_.path() / "listing"; }
    void setListing(const std::string& text) { quillary::testing::writeFile(listingFile(), text); }
    // An executable shell script `name` among the stand-in tools.
    fs::path script(const std::string& name, const std::string& body) const {
        const fs::path path = tools_.path() / name;
        quillary::testing::writeFile(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // The process id a stand-in wrote to `file` before it went on, once it is there.
    long pidFrom(const fs::path& file) const {
        // Polls every 2 ms for at most ten seconds. A text that does not end in a line break is
        // taken as still being written, so a half-written number is not mistaken for a pid; stol
        // then stops at that line break.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = quillary::testing::readFile(file);
            if (text.ends_with('\n')) return std::stol(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Zero stands for no complete line within the ten seconds.
        return 0;
    }

    // Only launchctl is replaced. The grep and cut paths keep their defaults, so status tests send
    // the prepared listing through the system's own filters.
    LaunchControl::ToolPaths standIn() const {
        LaunchControl::ToolPaths paths;
        paths.launchctl = tool();
        return paths;
    }

    // Waits for the stand-in's report: everything one writer sent, up to its closing the FIFO.
    Invocation nextInvocation() {
        // Gathers bytes until the writer closes or the limit passes, then cuts them at the NULs.
        // Two tools that report before this is called would run together into one record, the
        // second pid appearing as an argument of the first.
        std::string bytes;
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(kEventLimit);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is worked out afresh on each pass, so data arriving in pieces
            // cannot stretch the total wait beyond kEventLimit.
            if (left.count() <= 0) break;
            pollfd fd{reader_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check instead of ending
            // the wait.
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(reader_, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
                // A hang-up may be signalled together with unread data, so the loop keeps reading
                // and stops only at a read that returns nothing.
                continue;
            }
            // On a non-blocking FIFO a read also returns 0 while no writer has come yet; the
            // hang-up flag tells a writer that has left from one that has not arrived.
            if (n == 0 && (fd.revents & POLLHUP)) break;  // the writer has closed
        }
        // Reopen so that the next writer starts a fresh report.
        ::close(reader_);
        // The old descriptor would go on signalling the hang-up of the previous writer, and the
        // next wait would end at once with no bytes.
        reader_ = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        Invocation invocation;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Only text closed by a NUL becomes a field, so a report cut off in the middle loses its
        // last piece. An empty argument still yields an empty field, because two NULs in a row
        // enclose a string of length zero.
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(bytes.substr(start, end - start));
        // No report within the limit: the record goes back with pid 0 and no arguments.
        if (fields.empty()) return invocation;
        invocation.pid = std::stol(fields.front());
        invocation.arguments.assign(fields.begin() + 1, fields.end());
        return invocation;
    }

    // How many processes this one has started that still exist (running or not reaped).
    static int childProcesses() {
        // Looks through /proc for processes whose parent is this one. Zombies keep their entry
        // there, so a child that ended without being waited for is counted too.
        int children = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string stat = quillary::testing::readFile(entry.path() / "stat");
            // The command name stands in parentheses and may itself hold blanks or parentheses, so
            // the search runs from the end. For "41 (a) b) S 7" the last parenthesis is the one
            // before S, and skipping it and the blank leaves "S 7": the state, then the parent's
            // pid.
            const auto close = stat.rfind(')');
            // Entries of /proc that are not processes have no such text and are passed over.
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            long parent = 0;
            fields >> state >> parent;
            if (parent == ::getpid()) ++children;
        }
        return children;
    }

    // Whether the process has been reaped (it is neither running nor a zombie) in time.
    static bool reaped(long pid) {
        // An ended child keeps its /proc entry until its parent waits for it, so the entry's
        // disappearance shows more than that the process has exited: the library has also
        // collected its exit status.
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

    // Takes exactly one report out of the FIFO. The arguments are compared without stopping, so a
    // mismatch still lets the process check run and both problems show in one test run.
    void expectInvocation(const std::vector<std::string>& arguments) {
        const Invocation invocation = nextInvocation();
        EXPECT_EQ(invocation.arguments, arguments);
        // Stops here when no report came, because the check below needs the pid of a process that
        // really ran.
        ASSERT_GT(invocation.pid, 0);
        EXPECT_TRUE(reaped(invocation.pid))
            << "process " << invocation.pid << " left behind: "
            << quillary::testing::readFile("/proc/" + std::to_string(invocation.pid) + "/stat");
    }

    quillary::testing::Sandbox sandbox_;
    // Must be declared before control_, whose initializer calls standIn() and through it asks this
    // folder for its path; members are initialized in the order of their declaration.
    quillary::testing::TempDir tools_;
    LaunchControl control_{posixLauncher(), standIn()};
    // A value no open file can have, so that TearDown can tell whether SetUp got as far as opening
    // the FIFO.
    int reader_ = -1;
};

// Compares paths only and starts nothing, which is why the system's launchctl may be named here. A
// control built from a launcher alone takes the same default path as a default ToolPaths.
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
    LaunchAgent agent = fullAgent();
    // Cleared first, so that the location found after the write can only have come from the write
    // itself.
    agent.setUrl(std::nullopt);
    ASSERT_TRUE(control_.write(agent));
    const fs::path file = agentsFolder() / "com.corvane.full.plist";
    EXPECT_EQ(agent.url(), file);
    const std::string xml = quillary::testing::readFile(file);
    // The header is compared as text because the round trip below could not reveal a missing
    // declaration or document type: a lenient reader would accept the file all the same.
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << xml;
    EXPECT_NE(xml.find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
              std::string::npos);
    EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);

    auto back = control_.readNamed("com.corvane.full.plist");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->url(), file);
    // Both sides are compared as dictionaries, so a key that was lost or altered on the way
    // through the file shows up as a difference.
    EXPECT_EQ(encoded(*back), fullDict());

    auto byLocation = control_.readAt(file);
    ASSERT_TRUE(byLocation);
    EXPECT_EQ(byLocation->url(), file);
}

// The extension test is exact and looks at the end of the name only. "other.PLIST" differs in case
// and "two.plist.bak" has the extension in the middle, so both get another ".plist"; "job.plist"
// stays as it is.
TEST_F(LaunchControlTest, WriteAppendsThePlistExtensionUnlessExactlyPresent) {
    const std::tuple<std::string, std::string> cases[] = {
        {"job", "job.plist"},
        {"job.plist", "job.plist"},
        {"other.PLIST", "other.PLIST.plist"},
        {"notes.txt", "notes.txt.plist"},
        {"two.plist.bak", "two.plist.bak.plist"},
    };
    // The same names go through writeNamed, which places them in the agents folder, and writeAt,
    // which is given a full path. Both must extend the name alike and store the extended path in
    // the record.
    for (const auto& [name, created] : cases) {
        LaunchAgent byName("com.corvane.name", {"/bin/true"});
        ASSERT_TRUE(control_.writeNamed(byName, name)) << name;
        EXPECT_EQ(byName.url(), agentsFolder() / created) << name;
        EXPECT_TRUE(fs::exists(agentsFolder() / created)) << name;

        LaunchAgent byLocation("com.corvane.location", {"/bin/true"});
        const fs::path folder = tools_.path();
        ASSERT_TRUE(control_.writeAt(byLocation, folder / name)) << name;
        EXPECT_EQ(byLocation.url(), folder / created) << name;
    }
    // The name as given must not appear beside the extended one.
    EXPECT_FALSE(fs::exists(agentsFolder() / "job"));
    EXPECT_FALSE(fs::exists(agentsFolder() / "other.PLIST"));
}

// A failed write reports a file system error, does not create the folder on its own and leaves the
// record without a location, so a caller cannot load a path that was never written.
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
    // Far longer than the new property list, so a write that did not shorten the file would leave
    // a tail of x behind the new text and the read below would not give the same record.
    quillary::testing::writeFile(file, std::string(10000, 'x'));
    ASSERT_TRUE(control_.write(agent));
    auto back = control_.readAt(file);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(encoded(*back), encoded(agent));
}

TEST_F(LaunchControlTest, ReadReportsMissingAndInvalidFiles) {
    quillary::testing::writeFile(agentsFolder() / "com.corvane.plain.plist", "not a property list");
    // A well-formed list that lacks only the label, so the refusal concerns the content and not
    // the syntax.
    quillary::testing::writeFile(agentsFolder() / "nolabel.plist",
                                 *platform::toXmlPropertyList(PlistValue(Dict{{"Program", "/p"}})));
    // Also well-formed: the list has a label, and the value 0 for the weekday is what makes
    // decoding fail.
    quillary::testing::writeFile(
        agentsFolder() / "badweekday.plist",
        *platform::toXmlPropertyList(
            PlistValue(Dict{{"Label", "w"}, {"StartCalendarInterval", Dict{{"Weekday", 0}}}})));
    // A binary list with a UTF-16 label holding U+0000: a NUL would cut the label short.
    const char nulLabel[] =
        "bplist00\xd1\x01\x02\x55Label\x63\x00\xfc\x00\x00\x00\x79\x08\x0b\x11\x00\x00\x00"
        "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x18";
    // The explicit length keeps the zero bytes inside the array, where a conversion from a plain C
    // string would stop at the first one. Subtracting 1 drops the terminator the compiler adds to
    // the literal.
    quillary::testing::writeFile(agentsFolder() / "nul.plist",
                                 std::string_view(nulLabel, sizeof nulLabel - 1));
    // The same in a dictionary key.
    const char nulKey[] =
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x62\x00\xfc\x00\x00\x51\x78\x08\x0b"
        "\x10\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12";
    quillary::testing::writeFile(agentsFolder() / "nulkey.plist",
                                 std::string_view(nulKey, sizeof nulKey - 1));
    // The kind separates a file that could not be opened from one whose content was refused.
    // "com.corvane.plain" belongs to the first group although the file with the extension exists,
    // because reading takes names literally while writing extends them.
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
        auto read = control_.readNamed(name);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().kind, kind) << name << ": " << read.error().text();
        EXPECT_FALSE(read.error().text().empty());
    }
}

TEST_F(LaunchControlTest, LocatePicksTheLastVisibleFileWithTheLabel) {
    // Writes a record under a file name unrelated to its label, so that a match below can come
    // only from the label inside the file.
    auto write = [&](const std::string& name, const std::string& label) {
        LaunchAgent agent(label, {"/bin/true"});
        ASSERT_TRUE(control_.writeNamed(agent, name));
    };
    write("a-first.plist", "com.corvane.twice");
    write("b-second.plist", "com.corvane.twice");
    write(".hidden.plist", "com.corvane.hidden");
    write("other.plist", "com.corvane.other");
    // Sorts after both files with the wanted label, so an unreadable file must be skipped without
    // ending the search or discarding the match already found.
    quillary::testing::writeFile(agentsFolder() / "c-junk.plist", "\x01\x02 not a plist");
    // Files in a subfolder are valid lists here, but the search stays on the top level, as the
    // lookup of com.corvane.nested shows.
    quillary::testing::writeFile(agentsFolder() / "sub" / "nested.plist",
                                 quillary::testing::readFile(agentsFolder() / "other.plist"));
    LaunchAgent inner("com.corvane.nested", {"/bin/true"});
    ASSERT_TRUE(control_.writeAt(inner, agentsFolder() / "sub" / "inner.plist"));

    // The arguments are left empty because the lookup compares labels only.
    LaunchAgent twice("com.corvane.twice", {});
    ASSERT_TRUE(control_.locate(twice));
    EXPECT_EQ(twice.url(), agentsFolder() / "b-second.plist");

    LaunchAgent hidden("com.corvane.hidden", {});
    // Finding nothing is a success that leaves the location as it was. Callers must look at url()
    // and not at the result to learn whether a file was found.
    ASSERT_TRUE(control_.locate(hidden));
    EXPECT_FALSE(hidden.url());

    LaunchAgent nested("com.corvane.nested", {});
    ASSERT_TRUE(control_.locate(nested));
    EXPECT_FALSE(nested.url());

    LaunchAgent unknown("com.corvane.unknown", {});
    // A location from before the search survives when no file matches; it is not reset to empty.
    unknown.setUrl(fs::path("/kept/as/it/was.plist"));
    ASSERT_TRUE(control_.locate(unknown));
    EXPECT_EQ(unknown.url(), fs::path("/kept/as/it/was.plist"));

    // With the folder itself gone the search cannot be carried out, and this, unlike an empty
    // search, is an error.
    fs::remove_all(agentsFolder());
    auto unlisted = control_.locate(unknown);
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().kind, LaunchError::Kind::fileSystem);
}

// An independent reader and writer guards against mistakes that our own encoder and decoder share
// and that would cancel out in a round trip.
TEST_F(LaunchControlTest, PythonPlistlibReadsWhatWeWriteAndWritesWhatWeRead) {
    LaunchAgent agent = fullAgent();
    ASSERT_TRUE(control_.write(agent));
    const fs::path ours = *agent.url();
    const fs::path theirsXml = agentsFolder() / "python-xml.plist";
    const fs::path theirsBinary = agentsFolder() / "python-binary.plist";
    const fs::path literal = agentsFolder() / "python-literal.plist";
    // An assertion that fails in the script ends Python with a nonzero status, which the test
    // checks. "is True" is stricter than a comparison, since in Python the integer 1 equals True
    // and would hide a wrongly typed value.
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
    // The order fixes sys.argv: 1 is our file to read, 2 and 3 are the XML and binary copies, 4 is
    // the list made up in Python.
    const auto run = runPython(
        script, {ours.string(), theirsXml.string(), theirsBinary.string(), literal.string()});
    ASSERT_EQ(run.exitStatus, 0) << "plistlib could not read " << ours;

    for (const fs::path& file : {theirsXml, theirsBinary}) {
        auto back = control_.readAt(file);
        ASSERT_TRUE(back) << file << ": " << back.error().text();
        EXPECT_EQ(encoded(*back), fullDict()) << file;
    }
    auto fromPython = control_.readAt(literal);
    ASSERT_TRUE(fromPython) << fromPython.error().text();
    // The key the record does not know is dropped, -30 comes through without being clamped to a
    // nice range, and KeepAlive stays present as false instead of counting as not set.
    EXPECT_EQ(encoded(*fromPython),
              (Dict{{"Label", "from.python"},
                    {"ProgramArguments", PlistValue::Array{"/bin/echo", "grüß"}},
                    {"Nice", -30},
                    {"KeepAlive", false}}));
}

TEST_F(LaunchControlTest, LoadNeedsAUrlAndThenPassesThePathAsOneArgument) {
    // Shell syntax in the label must reach launchctl untouched, as one argument.
    const std::string label = "com.corvane.odd name;$(touch pwned)'\"";
    LaunchAgent agent(label, {"/bin/true"});
    // Load and unload work on a file and are refused before a process is started when the record
    // has no location. Start and stop need only the label, so they succeed on the same record
    // below.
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

    // The label holds blanks, quotes and shell characters but no slash, so it is still a valid
    // file name. Writing sets the location that load and unload then pass on.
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
    // One call both writes the file and loads it, so the FIFO holds a load report afterwards,
    // which has to be taken out before remove sends its own.
    ASSERT_TRUE(item.install());
    EXPECT_TRUE(item.isInstalled());
    expectInvocation({"load", file.string()});
    auto job = control_.readAt(file);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->program(), "/opt/quillary/bin/quillary-agent");
    EXPECT_EQ(job->runAtLoad(), true);

    // Unloads first and deletes afterwards: the report names the file, and by the time remove
    // returns the file is gone.
    ASSERT_TRUE(item.remove());
    expectInvocation({"unload", file.string()});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(item.remove()) << "removing a missing item succeeds";
}

TEST_F(LaunchControlTest, LoadPassesARelativeFileAsAnAbsolutePath) {
    LaunchAgent agent("com.corvane.relative", {});
    agent.setUrl(fs::path("-w.plist"));  // would read as launchctl's option if passed bare
    // No such file is created here. Load hands the path to the tool and leaves it to the tool to
    // open it.
    ASSERT_TRUE(control_.load(agent));
    expectInvocation({"load", (fs::current_path() / "-w.plist").string()});
}

TEST_F(LaunchControlTest, TheRecordsOwnOperationsUseTheSharedControl) {
    // Taking the library leaves the process's signal dispositions alone.
    const auto previous = ::signal(SIGPIPE, SIG_DFL);
    LaunchControl& shared = LaunchControl::shared();
    // signal returns the handler it replaces, so this call puts the earlier one back and at the
    // same time shows that the default set above was still in place.
    EXPECT_EQ(::signal(SIGPIPE, previous), SIG_DFL);

    // The shared control lives as long as the process, so its tool paths are kept and put back at
    // the end; other tests would otherwise call a script in a folder that no longer exists.
    const LaunchControl::ToolPaths saved = shared.toolPaths();
    shared.setToolPaths(standIn());
    LaunchAgent agent("com.corvane.self", {"/bin/true"});
    // The location is checked before the launcher: with both absent the error speaks of the URL.
    EXPECT_EQ(agent.load().error().kind, LaunchError::Kind::urlNotSet);
    // Writing succeeds without a launcher because it involves files only.
    ASSERT_TRUE(shared.write(agent));
    // The library starts no process of its own accord: its user gives it a launcher.
    EXPECT_EQ(agent.load().error().kind, LaunchError::Kind::process);
    EXPECT_EQ(agent.status().error().kind, LaunchError::Kind::process);

    shared.setLauncher(posixLauncher());
    ASSERT_TRUE(agent.load());
    expectInvocation({"load", agent.url()->string()});
    ASSERT_TRUE(agent.unload());
    expectInvocation({"unload", agent.url()->string()});
    ASSERT_TRUE(agent.start());
    expectInvocation({"start", "com.corvane.self"});
    ASSERT_TRUE(agent.stop());
    expectInvocation({"stop", "com.corvane.self"});
    // Pid, last exit status and label separated by tabs; the first column becomes running(321).
    setListing("321\t0\tcom.corvane.self\n");
    auto status = agent.status();
    // Put back before the assertion on the status, since a failing ASSERT leaves the test at once
    // and would skip these lines.
    shared.setToolPaths(saved);
    shared.setLauncher(nullptr);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, AgentStatus::running(321));
}

TEST_F(LaunchControlTest, AMissingLaunchctlIsReportedAsAProcessError) {
    LaunchControl::ToolPaths missing;
    missing.launchctl = tools_.path() / "no-such-launchctl";
    LaunchControl control(posixLauncher(), missing);
    LaunchAgent agent("com.corvane.x", {});
    // Gives load and unload a location, so that they get past the URL check and fail at starting
    // the tool.
    agent.setUrl(tools_.path() / "x.plist");
    // All five operations run while the list is being built, before the first result is checked.
    // Each must report the failed start and name the tool in its text.
    for (auto result : {control.load(agent), control.unload(agent), control.unloadAndWait(agent),
                        control.start(agent), control.stop(agent)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, LaunchError::Kind::process);
        EXPECT_NE(result.error().text().find("no-such-launchctl"), std::string::npos)
            << result.error().text();
    }
    auto status = control.status(agent);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, LaunchError::Kind::process);

    // A NUL would cut the label short, so that launchctl would start or stop another job.
    LaunchAgent cut(std::string("com.corvane.x\0y", 15), {});
    // Uses the fixture's control, whose launchctl does exist, so the refusal can come only from
    // the label. The explicit length 15 counts 13 characters, the NUL and the y; without it the
    // label would end at the NUL.
    EXPECT_EQ(control_.start(cut).error().kind, LaunchError::Kind::process);
    EXPECT_EQ(control_.stop(cut).error().kind, LaunchError::Kind::process);
}

// Sends whole listings through the script, grep and cut, to show that one exact label is picked
// out of similar ones and that a listing in an unexpected form gives an error instead of a wrong
// state.
TEST_F(LaunchControlTest, StatusReadsTheFirstColumnOfTheJobsLine) {
    const std::string header = "PID\tStatus\tLabel\n";
    struct Case {
        const char* name;
        std::string listing;
        std::string label;
        // The difference between unloaded and absent matters: unloaded means the job is not in the
        // listing, absent means the listing names it in a form that allows no answer.
        std::optional<AgentStatus> status;  // absent: a listing error
    };
    // In "512, 0, com.corvane.agent" the label fills the third column, so the first gives pid 512;
    // a dash there means loaded but not running, whatever the second column says. Longer labels
    // that merely contain the wanted one do not count. Pattern characters must match literally. To
    // grep a line break separates two patterns, so "x\ny" would match the listed job x, which is
    // why such a label is an error.
    const Case cases[] = {
        {"running", header + "512\t0\tcom.corvane.agent\n-\t0\tcom.apple.x\n", "com.corvane.agent",
         AgentStatus::running(512)},
        {"loaded", header + "-\t78\tcom.corvane.agent\n77\t0\tcom.other\n", "com.corvane.agent",
         AgentStatus::loaded()},
        {"not listed", header + "77\t0\tcom.other\n", "com.corvane.agent", AgentStatus::unloaded()},
        {"empty listing", "", "com.corvane.agent", AgentStatus::unloaded()},
        {"the label is a prefix of another",
         header + "1\t0\tcom.corvane.agent\n-\t0\tcom.corvane.agent.helper\n", "com.corvane.agent",
         AgentStatus::running(1)},
        {"only another starts with the label", header + "-\t0\tcom.corvane.agents\n",
         "com.corvane.agent", AgentStatus::unloaded()},
        {"only another ends with the label", header + "9\t0\tx.com.corvane.agent\n",
         "com.corvane.agent", AgentStatus::unloaded()},
        {"the label is a suffix of another",
         header + "9\t0\tx.com.corvane.agent\n8\t0\tcom.corvane.agent\n", "com.corvane.agent",
         AgentStatus::running(8)},
        {"dots are not wildcards", header + "7\t0\tcomXexampleXjob\n", "com.example.job",
         AgentStatus::unloaded()},
        {"a bracket is no pattern error", header + "6\t0\tcom.example[job\n", "com.example[job",
         AgentStatus::running(6)},
        {"star, caret, dollar and backslash", header + "5\t0\tab\n4\t0\t^a*b$\\\n", "^a*b$\\",
         AgentStatus::running(4)},
        {"the label in another field", header + "com.corvane.agent\t0\tcom.other\n",
         "com.corvane.agent", std::nullopt},
        {"listed twice", header + "1\t0\tcom.corvane.agent\n2\t0\tcom.corvane.agent\n",
         "com.corvane.agent", std::nullopt},
        // A listing of another form names the job, but not in the tab form: no answer.
        {"not tab separated", "512 0 com.corvane.agent\n", "com.corvane.agent", std::nullopt},
        {"aligned with blanks", "PID   Status Label\n-     0      com.corvane.agent\n",
         "com.corvane.agent", std::nullopt},
        {"CRLF line ends", "PID\tStatus\tLabel\r\n512\t0\tcom.corvane.agent\r\n",
         "com.corvane.agent", std::nullopt},
        {"CRLF, the job not listed", "PID\tStatus\tLabel\r\n512\t0\tcom.other\r\n",
         "com.corvane.agent", AgentStatus::unloaded()},
        {"blanks, only a longer label listed", "512 0 com.corvane.agent.helper\n",
         "com.corvane.agent", AgentStatus::unloaded()},
        {"blanks, a label with pattern characters", "4 0 a+b(c)?\n", "a+b(c)?", std::nullopt},
        {"blanks, pattern characters are not wildcards", "4 0 aab(c)\n", "a+b(c)?",
         AgentStatus::unloaded()},
        {"label like an option", header + "77\t0\t-v\n88\t0\tcom.other\n", "-v",
         AgentStatus::running(77)},
        {"a line break in the label", header + "1\t0\tx\n", "x\ny", std::nullopt},
        {"a NUL in the label", header + "1\t0\tx\n", std::string("x\0y", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        // Replaces the listing before each query, so no case sees the lines of the one before.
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

TEST_F(LaunchControlTest, ALabelOrFileNameIsOnePathComponent) {
    // Names that would leave the folder, name a folder or be empty. The last one has its length
    // given, 10, so that the NUL and the text behind it are part of the name.
    const std::string names[] = {"/x/job",
                                 "../job",
                                 "../job.plist",
                                 "sub/job.plist",
                                 "..",
                                 ".",
                                 "",
                                 std::string("nul\0.plist", 10)};
    // Writing and reading must refuse alike and with the kind reserved for names; a file system
    // error would mean that the path had already been tried.
    for (const std::string& name : names) {
        LaunchAgent agent("com.corvane.name", {"/bin/true"});
        auto written = control_.writeNamed(agent, name);
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error().kind, LaunchError::Kind::name) << name;
        EXPECT_FALSE(agent.url());
        auto read = control_.readNamed(name);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().kind, LaunchError::Kind::name) << name;
    }
    // Here the label becomes the file name, so the same rule has to hold for write and for the
    // login item, which reports a label it cannot use as not installed.
    for (const char* label : {"/x/job", "../escaped", "a/b"}) {
        LaunchAgent agent(label, {"/bin/true"});
        auto written = control_.write(agent);
        ASSERT_FALSE(written) << label;
        EXPECT_EQ(written.error().kind, LaunchError::Kind::name) << label;
        LaunchAgentLoginItem item(label, {"/bin/true"}, control_);
        EXPECT_FALSE(item.install()) << label;
        EXPECT_FALSE(item.isInstalled()) << label;
    }
    // Nothing was written beside or above the folder; names that merely look odd still work.
    EXPECT_FALSE(fs::exists(agentsFolder().parent_path() / "escaped.plist"));
    EXPECT_TRUE(fs::is_empty(agentsFolder()));
    // A label is judged together with its extension: ".." becomes "...plist", an ordinary file
    // name, although ".." given directly as a file name is refused above. The backslash is a
    // normal character in POSIX names.
    for (const char* label : {"..", "...", " x ", "com.corvane.a\\b"}) {
        LaunchAgent agent(label, {"/bin/true"});
        ASSERT_TRUE(control_.write(agent)) << label;
        EXPECT_EQ(agent.url(), agentsFolder() / (std::string(label) + ".plist"));
    }
}

TEST_F(LaunchControlTest, ReadAndLocateTurnAwayWhatIsNotARegularFile) {
    // Sorts after the three entries below, so locate has to get past each of them to find it.
    LaunchAgent job("com.corvane.fifo", {"/bin/true"});
    ASSERT_TRUE(control_.writeNamed(job, "z-real.plist"));
    const fs::path fifo = agentsFolder() / "x.plist";
    // Opening a FIFO for reading normally waits for a writer, and none comes here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(agentsFolder() / "folder.plist");
    // The name is a link to a device that never reaches an end, so a reader that followed it
    // without checking the file type would read on forever.
    fs::create_symlink("/dev/zero", agentsFolder() / "zero.plist");

    // Run in a thread, so that a read that blocks on the FIFO fails the test instead of
    // hanging it: after the limit a writer is opened and closed, which lets such a read end.
    auto withinLimit = [&](auto operation) {
        // The thread is detached yet uses these locals by reference. That holds only because both
        // ways out of the lambda first wait until the promise has been fulfilled.
        std::promise<void> done;
        auto finished = done.get_future();
        std::thread([&operation, &done] {
            operation();
            done.set_value();
        }).detach();
        if (finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
        // Non-blocking, so that this open fails at once, instead of hanging in turn, when nothing
        // is reading from the FIFO.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        // Waits without a limit, because returning while the operation still runs would leave it
        // with references to variables that are gone.
        finished.wait();
        return false;
    };
    for (const char* name : {"x.plist", "folder.plist", "zero.plist"}) {
        // Begins as an error because an expected needs some value from the start; the operation
        // overwrites it, and waiting on the future makes the new value visible to this thread.
        std::expected<LaunchAgent, LaunchError> read = std::unexpected(LaunchError{});
        ASSERT_TRUE(withinLimit([&] { read = control_.readNamed(name); })) << name << " blocked";
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().kind, LaunchError::Kind::fileSystem) << name;
    }
    LaunchAgent sought("com.corvane.fifo", {});
    std::expected<void, LaunchError> located;
    ASSERT_TRUE(withinLimit([&] { located = control_.locate(sought); })) << "locate blocked";
    // The unsuitable entries are passed over without turning the search into an error.
    ASSERT_TRUE(located) << located.error().text();
    EXPECT_EQ(sought.url(), agentsFolder() / "z-real.plist");
}

TEST_F(LaunchControlTest, WriteOverASymbolicLinkReplacesItsTarget) {
    const fs::path elsewhere = tools_.path() / "kept";
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / "target.plist";
    quillary::testing::writeFile(target, "old");
    const fs::path link = agentsFolder() / "com.corvane.linked.plist";
    fs::create_symlink(target, link);
    // A relative link, and one whose target does not exist yet.
    const fs::path relative = agentsFolder() / "com.corvane.relative.plist";
    // A relative link counts from the folder that holds it: two steps up from Library/LaunchAgents
    // is the home folder, so the target is kept-relative.plist there and does not depend on the
    // working directory.
    fs::create_symlink("../../kept-relative.plist", relative);
    const fs::path dangling = agentsFolder() / "com.corvane.dangling.plist";
    fs::create_symlink(elsewhere / "new.plist", dangling);

    // The names link and target inside the list are still the outer variables; the loop's own
    // variables of the same names exist only in the body.
    for (const auto& [label, link, target] :
         {std::tuple{"com.corvane.linked", link, target},
          std::tuple{"com.corvane.relative", relative, sandbox_.home() / "kept-relative.plist"},
          std::tuple{"com.corvane.dangling", dangling, elsewhere / "new.plist"}}) {
        // Gives the relative link an existing target. The dangling one gets a file too, which the
        // next line removes, so its target is absent when the write begins.
        if (!fs::exists(target)) quillary::testing::writeFile(target, "");
        if (std::string(label) == "com.corvane.dangling") fs::remove(target);
        LaunchAgent agent(label, {"/bin/true"});
        ASSERT_TRUE(control_.write(agent)) << label;
        EXPECT_TRUE(fs::is_symlink(link)) << label << ": the link was replaced";
        // The record keeps the path of the link, not the path it leads to.
        EXPECT_EQ(agent.url(), link);
        // Read through the target's own path, which shows that the content went there and not into
        // a new file in the agents folder.
        auto back = control_.readAt(target);
        ASSERT_TRUE(back) << label << ": " << back.error().text();
        EXPECT_EQ(back->label(), label);
    }
}

TEST_F(LaunchControlTest, TextXmlCannotCarryFailsTheWriteAndKeepsTheOldFile) {
    LaunchAgent agent("com.corvane.text", {"/bin/true"});
    ASSERT_TRUE(control_.write(agent));
    const fs::path file = *agent.url();
    const std::string before = quillary::testing::readFile(file);
    // A NUL, a control character, a byte that cannot occur in UTF-8, and a code point outside the
    // characters XML 1.0 allows. None can be written even as an escape, so the write has to fail.
    for (const std::string& text : {std::string("a\0b", 3), std::string("\x01"),
                                    std::string("\xff"), std::string("\xef\xbf\xbf")}) {
        LaunchAgent changed = agent;
        // The copy brings the location of the first write along. Clearing it lets the check below
        // show that a failed write sets none.
        changed.setUrl(std::nullopt);
        changed.setWorkingDirectory(text);
        auto written = control_.write(changed);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, LaunchError::Kind::encoding);
        // The error names the key whose value could not be encoded.
        EXPECT_EQ(written.error().where, "WorkingDirectory");
        EXPECT_FALSE(changed.url());
        EXPECT_EQ(quillary::testing::readFile(file), before);
    }
    // Exactly one entry remains, so the failed attempts left no partial or temporary file beside
    // the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(agentsFolder()), fs::directory_iterator()), 1);
}

TEST_F(LaunchControlTest, StatusIsBoundedInTimeOutputAndProcesses) {
    const fs::path pidFile = tools_.path() / "pid";
    LaunchAgent agent("com.corvane.bounded", {});
    control_.setTimeLimit(Seconds(0.5));

    // A listing that never ends: killed at the time limit.
    LaunchControl::ToolPaths hanging = standIn();
    // The shell writes its pid and then becomes sleep through exec, which keeps the pid. The
    // recorded number is therefore that of the process that hangs and has to be ended.
    hanging.launchctl = script("hanging", "echo $$ > '" + pidFile.string() + "'\nexec sleep 60\n");
    LaunchControl slow(posixLauncher(), hanging);
    slow.setTimeLimit(Seconds(0.5));
    const auto began = std::chrono::steady_clock::now();
    auto status = slow.status(agent);
    // Five seconds leaves ample room above the limit of 0.5 s on a busy machine, yet is far below
    // the 60 s the script would sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, LaunchError::Kind::process);
    EXPECT_NE(status.error().text().find("0.5 s"), std::string::npos) << status.error().text();
    EXPECT_TRUE(reaped(pidFrom(pidFile)));

    // A filter that cannot start: the listing already running is ended, not waited for.
    LaunchControl::ToolPaths noGrep = hanging;
    // Starts from the hanging listing, so waiting for launchctl to finish by itself would take a
    // minute and break the bound below.
    noGrep.grep = tools_.path() / "no-such-grep";
    LaunchControl broken(posixLauncher(), noGrep);
    const auto second = std::chrono::steady_clock::now();
    status = broken.status(agent);
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(5));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, LaunchError::Kind::process);
    // Checks this process's children as a whole instead of one recorded pid, because the listing
    // may be ended before it has written its pid.
    EXPECT_EQ(childProcesses(), 0);

    // A listing of 20 MB, every line the job's: the error quotes a few bytes of it.
    LaunchControl::ToolPaths flood = standIn();
    // The shell's printf turns the doubled backslashes into real tabs, so each line is a proper
    // entry of the wanted job. That makes the result ambiguous, and the error text must stay short
    // however much output there was.
    flood.launchctl =
        script("flood", "yes \"$(printf '1\\t0\\tcom.corvane.bounded')\" | head -n 1000000\n");
    LaunchControl flooded(posixLauncher(), flood);
    status = flooded.status(agent);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, LaunchError::Kind::listing);
    EXPECT_LT(status.error().text().size(), 200u) << status.error().text().size();

    // grep failing (status 2) is no answer, and neither is cut failing.
    for (const char* tool : {"grep", "cut"}) {
        // A fresh copy on each pass, so that only one of the two filters fails at a time. The
        // script reads its input to the end first, so what fails is its exit status and not the
        // pipe before it.
        LaunchControl::ToolPaths failing = standIn();
        (std::string(tool) == "grep" ? failing.grep : failing.cut) =
            script(std::string("failing-") + tool, "cat > /dev/null\nexit 2\n");
        // The job is plainly listed as running, so an answer taken in spite of the failed filter
        // would show up as a state. grep uses 1 for no match and 2 for an error, and only the
        // former may mean unloaded.
        setListing("1\t0\tcom.corvane.bounded\n");
        status = LaunchControl(posixLauncher(), failing).status(agent);
        ASSERT_FALSE(status) << tool << ": " << status->description();
        EXPECT_EQ(status.error().kind, LaunchError::Kind::listing) << tool;
    }
}

TEST_F(LaunchControlTest, LoginItemRemoveLetsUnloadReadTheFileFirst) {
    // A launchctl that takes its time and then reads the file it is given, as launchd does.
    const fs::path copy = tools_.path() / "what-unload-read";
    LaunchControl::ToolPaths tools = standIn();
    // Commands other than unload end at once. Unload waits 0.3 s and then copies the file it was
    // given; if the file is already gone, cat fails and the copy is removed, so a deletion that
    // came too early leaves nothing to compare.
    tools.launchctl =
        script("reading-launchctl", "[ \"$1\" = unload ] || exit 0\nsleep 0.3\ncat \"$2\" > '" +
                                        copy.string() + "' || rm -f '" + copy.string() + "'\n");
    LaunchControl control(posixLauncher(), tools);
    LaunchAgentLoginItem item("com.corvane.quillary.agent", {"/opt/quillary/bin/quillary-agent"},
                              control);
    ASSERT_TRUE(item.install());
    const fs::path file = agentsFolder() / "com.corvane.quillary.agent.plist";
    // Read before the removal, because afterwards there is nothing left to compare the copy with.
    const std::string job = quillary::testing::readFile(file);
    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(quillary::testing::readFile(copy), job) << "launchctl unload found no file";

    // An unload that does not end in time is killed; the file stays for another try.
    const fs::path pidFile = tools_.path() / "pid";
    // Again the shell records its pid and becomes sleep. Install is not held up, since its load
    // call leaves at the first test.
    tools.launchctl = script("stuck-launchctl", "[ \"$1\" = unload ] || exit 0\necho $$ > '" +
                                                    pidFile.string() + "'\nexec sleep 60\n");
    LaunchControl stuck(posixLauncher(), tools);
    stuck.setTimeLimit(Seconds(0.5));
    LaunchAgentLoginItem stuckItem("com.corvane.quillary.agent", {"/bin/true"}, stuck);
    ASSERT_TRUE(stuckItem.install());
    auto removed = stuckItem.remove();
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().describe().find("0.5 s"), std::string::npos)
        << removed.error().describe();
    // Keeping the file after a failed unload means that remove still has a path to unload when it
    // is called again.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(reaped(pidFrom(pidFile)));
}

// Tests the last step of a status query alone, on text such as the column filter leaves, and
// starts no process.
TEST(LaunchdStatusListing, OutputForms) {
    // Blank lines and line ends are ignored, and exactly one entry may remain: a dash or plain
    // digits. "0042" is read as decimal 42, while signs, blanks, letters and a number too large
    // for a pid are errors. Two entries are an error even when both are dashes.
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
    // Two running states are equal only if their pids agree, and a pid is present only while
    // running.
    EXPECT_EQ(AgentStatus::running(1), AgentStatus::running(1));
    EXPECT_NE(AgentStatus::running(1), AgentStatus::running(2));
    EXPECT_NE(AgentStatus::loaded(), AgentStatus::unloaded());
    EXPECT_EQ(AgentStatus::running(7).pid(), 7);
    EXPECT_FALSE(AgentStatus::loaded().pid());
}

}  // namespace
}  // namespace quillary::launchd
