/*
 * Reads, writes and finds launchd job files, and drives launchctl to load, unload, start, stop and
 * query the jobs. A successful read, write or locate match stores the file's path in the agent as
 * its url; load and unload work from that url, while start, stop and status need only the label.
 * Most commands are started detached and report only whether they could be started; unloadAndWait
 * and the status query wait, within the time limit. Status comes from filtering the output of
 * launchctl list, and a job that seems absent is looked up a second time in a looser way before it
 * is reported as unloaded.
 */
#include "launchd/LaunchControl.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "launchd/JobFiles.h"
#include "launchd/PlistCoding.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace quillary::launchd {

namespace {

// A status answer is a few bytes; more than this is not one, however it goes on.
constexpr std::size_t kListingLimit = std::size_t{64} << 10;

LaunchError processError(const platform::Error& failure) {
    LaunchError error;
    error.kind = LaunchError::Kind::process;
    error.where = failure.where;
    error.message = failure.describe();
    return error;
}

LaunchError processError(std::string where, std::string message) {
    return processError(platform::Error{0, std::move(where), std::move(message)});
}

LaunchError listingError(std::string_view output, std::string what) {
    LaunchError error;
    error.kind = LaunchError::Kind::listing;
    error.where = "launchctl list";
    error.message = std::move(what) + ": " + coding::quoted(output);
    return error;
}

// Declared ahead of its definition because queryTimedOut uses it first.
std::string seconds(LaunchControl::Seconds limit);

LaunchError queryTimedOut(LaunchControl::Seconds limit) {
    return processError("launchctl list", "the status query did not end within " + seconds(limit) +
                                              "; its processes were killed");
}

std::string seconds(LaunchControl::Seconds limit) {
    std::string text = std::to_string(limit.count());
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
    return text + " s";
}

// The newline characters trimmed from the pipeline's output: LF, VT, FF, CR, NEL, LS and PS.
std::size_t newlineLengthAtStart(std::string_view text) {
    if (text.empty()) return 0;
    // These four control characters are consecutive, from 0x0A to 0x0D. CR LF counts as two
    // newlines of one byte each, which the trimming loops take off one after the other.
    if (text[0] >= '\n' && text[0] <= '\r') return 1;
    if (text.starts_with("\xC2\x85")) return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// The mirror of newlineLengthAtStart. It matches whole UTF-8 sequences, so trimming by the
// returned length never leaves half a character behind.
std::size_t newlineLengthAtEnd(std::string_view text) {
    if (text.empty()) return 0;
    if (text.back() >= '\n' && text.back() <= '\r') return 1;
    if (text.ends_with("\xC2\x85")) return 2;
    if (text.ends_with("\xE2\x80\xA8") || text.ends_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// Trying every byte offset is sound in valid UTF-8: the lead bytes 0xC2 and 0xE2 cannot occur
// inside another character, so no match can begin in the middle of one.
bool containsNewline(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (newlineLengthAtStart(text.substr(i)) > 0) return true;
    return false;
}

// Reads and decodes a job file without touching any record's url.
std::expected<LaunchAgent, LaunchError> decodeFile(const std::filesystem::path& location) {
    auto bytes = jobfiles::readRegularFile(location);
    if (!bytes) return std::unexpected(bytes.error());
    auto agent = parseLaunchAgent(*bytes);
    if (!agent) {
        LaunchError error = agent.error();
        // The parser is given only the bytes, so the path is put in front here to tell the user
        // which file is at fault.
        error.message = location.string() + ": " + error.message;
        return std::unexpected(std::move(error));
    }
    return agent;
}

}  // namespace

LaunchControl::LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher)
    : LaunchControl(std::move(launcher), ToolPaths{}) {}

LaunchControl::LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher, ToolPaths tools)
    : launcher_(std::move(launcher)), tools_(std::move(tools)) {}

LaunchControl& LaunchControl::shared() {
    // Built once, on first use, without a launcher. Reading and writing job files works in that
    // state, while calls that run a tool fail with "no process launcher".
    static LaunchControl instance(nullptr);
    return instance;
}

std::filesystem::path LaunchControl::launchAgentsDirectory() const {
    return platform::userLibraryDirectory() / "LaunchAgents";
}

std::expected<LaunchAgent, LaunchError> LaunchControl::readNamed(std::string_view fileName) const {
    auto name = jobfiles::checkedFileName(fileName);
    if (!name) return std::unexpected(name.error());
    return readAt(launchAgentsDirectory() / *name);
}

std::expected<LaunchAgent, LaunchError> LaunchControl::readAt(
    const std::filesystem::path& location) const {
    auto agent = decodeFile(location);
    // The url is set only after a successful decode, so an agent handed back by this call knows
    // the file it came from.
    if (agent) agent->setUrl(location);
    return agent;
}

std::expected<void, LaunchError> LaunchControl::write(LaunchAgent& agent) const {
    return writeNamed(agent, agent.label() + ".plist");
}

std::expected<void, LaunchError> LaunchControl::writeNamed(LaunchAgent& agent,
                                                           std::string_view fileName) const {
    auto name = jobfiles::checkedFileName(fileName);
    if (!name) return std::unexpected(name.error());
    return writeAt(agent, launchAgentsDirectory() / *name);
}

// Encodes the agent before touching the disk, so one that cannot be encoded leaves an existing
// file as it was. The agent's url changes only once the write has succeeded.
std::expected<void, LaunchError> LaunchControl::writeAt(
    LaunchAgent& agent, const std::filesystem::path& location) const {
    if (!location.has_filename())
        return std::unexpected(jobfiles::fileSystemError(location, "not a file name"));
    std::filesystem::path file = location;
    // The suffix is appended, not substituted, because labels contain dots: "com.example.agent"
    // has the extension ".agent" and becomes "com.example.agent.plist". The comparison is
    // case-sensitive, so "a.PLIST" becomes "a.PLIST.plist".
    if (file.extension().string() != ".plist") file += ".plist";

    auto xml = toXmlPropertyList(agent);
    if (!xml) {
        LaunchError error = xml.error();
        error.message = file.string() + ": " + error.message;
        return std::unexpected(std::move(error));
    }
    auto target = jobfiles::writeTarget(file);
    if (!target) return std::unexpected(target.error());
    if (auto written = platform::writeFileAtomically(*target, *xml); !written)
        return std::unexpected(jobfiles::fileSystemError(*target, written.error().message));
    // The url is the path asked for, with its suffix, and not the target that was actually
    // written, where the two differ.
    agent.setUrl(file);
    return {};
}

// Looks for the job file whose decoded label equals the agent's, whatever the file is called.
// Files that cannot be read or decoded are passed over. Without a match the call still succeeds
// and leaves the url as it was, so callers must look at the url to learn the outcome.
std::expected<void, LaunchError> LaunchControl::locate(LaunchAgent& agent) const {
    const std::filesystem::path folder = launchAgentsDirectory();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    std::vector<std::filesystem::path> files;
    for (auto end = std::filesystem::directory_iterator(); !error && entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (!name.starts_with(".")) files.push_back(entries->path());
    }
    // Covers both a folder that could not be opened and a failure midway; a partial list is not
    // searched.
    if (error)
        return std::unexpected(
            jobfiles::fileSystemError(folder, "cannot list: " + error.message()));
    // Directory order is unspecified, so sorting makes the result repeatable. The loop below does
    // not stop at a match: if a.plist and b.plist both carry the label, b.plist wins.
    std::sort(files.begin(), files.end());

    for (const auto& file : files) {
        auto candidate = decodeFile(file);
        if (candidate && candidate->label() == agent.label()) agent.setUrl(file);
    }
    return {};
}

// Starts launchctl without waiting for it. Success means the process was started, not that
// launchctl accepted the job.
std::expected<void, LaunchError> LaunchControl::launch(std::string_view verb,
                                                       std::string argument) const {
    if (!launcher_)
        return std::unexpected(processError(tools_.launchctl.string(), "no process launcher"));
    // The argument would end at the NUL and name another job.
    if (argument.find('\0') != std::string::npos)
        return std::unexpected(processError(
            tools_.launchctl.string(),
            "launchctl " + std::string(verb) + ": an argument holding a NUL character"));
    auto started =
        launcher_->startDetached({tools_.launchctl, {std::string(verb), std::move(argument)}});
    if (!started) return std::unexpected(processError(started.error()));
    return {};
}

// Makes the url absolute, so that a relative one does not depend on the directory launchctl runs
// in. If that fails, the url is passed on unchanged; an agent without a url is an error.
std::expected<std::string, LaunchError> LaunchControl::jobPath(const LaunchAgent& agent) const {
    const auto& url = agent.url();
    if (!url) return std::unexpected(LaunchError::urlNotSet(agent.label()));
    std::error_code error;
    auto path = std::filesystem::absolute(*url, error);
    return (error ? *url : path).string();
}

std::expected<void, LaunchError> LaunchControl::load(const LaunchAgent& agent) const {
    auto path = jobPath(agent);
    if (!path) return std::unexpected(path.error());
    return launch("load", *path);
}

std::expected<void, LaunchError> LaunchControl::unload(const LaunchAgent& agent) const {
    auto path = jobPath(agent);
    if (!path) return std::unexpected(path.error());
    return launch("unload", *path);
}

// Unlike unload, returns only when launchctl has ended, so the caller may then delete the job
// file. Success means it ended within the time limit, whatever its exit status.
std::expected<void, LaunchError> LaunchControl::unloadAndWait(const LaunchAgent& agent) const {
    auto path = jobPath(agent);
    if (!path) return std::unexpected(path.error());
    if (!launcher_)
        return std::unexpected(processError(tools_.launchctl.string(), "no process launcher"));
    auto ran = launcher_->run({tools_.launchctl, {"unload", *path}}, "", timeLimit_);
    if (!ran) return std::unexpected(processError(ran.error()));
    if (ran->timedOut)
        return std::unexpected(processError(
            tools_.launchctl.string(),
            "launchctl unload did not end within " + seconds(timeLimit_) + " and was killed"));
    return {};
}

// Names the job by its label, so no url is needed, in contrast to load and unload.
std::expected<void, LaunchError> LaunchControl::start(const LaunchAgent& agent) const {
    return launch("start", agent.label());
}

std::expected<void, LaunchError> LaunchControl::stop(const LaunchAgent& agent) const {
    return launch("stop", agent.label());
}

namespace {
// `label` with a backslash before each of `special`, the special characters of a grep pattern.
std::string escapedFor(std::string_view label, std::string_view special) {
    // The backslash is itself among the special characters passed in, and a single pass over the
    // label keeps the added ones from being escaped again. "com.example.agent" becomes
    // "com\.example\.agent", which no longer matches "comXexample.agent".
    std::string escaped;
    for (char c : label) {
        if (special.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}
}  // namespace

// Matches a line of exactly three tab-separated columns whose last one is the whole label, such as
// "412<tab>0<tab>com.example.agent". The characters + ? ( ) { } | are left alone because they are
// ordinary in a basic expression, and a backslash could give them a special meaning.
std::string LaunchControl::statusPattern(std::string_view label) {
    // A basic regular expression.
    return "^[^\t]*\t[^\t]*\t" + escapedFor(label, "\\.[]*^$") + "$";
}

// Finds the label between blanks or line ends in any column. For "com.example.agent", the line of
// "com.example.agent.helper" does not match, because a dot follows the label instead of a blank.
std::string LaunchControl::wordPattern(std::string_view label) {
    // An extended regular expression.
    return "(^|[[:space:]])" + escapedFor(label, "\\.[]()*+?{}|^$") + "([[:space:]]|$)";
}

// Asks launchctl for its list, keeps the line of this label and cuts out its first column, the
// process id or "-". Failures of the query are sorted out before the output is read, since empty
// output would otherwise pass for an unloaded job.
std::expected<AgentStatus, LaunchError> LaunchControl::status(const LaunchAgent& agent) const {
    const std::string& label = agent.label();
    // grep takes each line of a pattern as a pattern of its own, and a NUL would cut it short.
    if (label.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
        return std::unexpected(
            listingError(label, "a label with a line break or NUL has no line of its own"));
    if (!launcher_)
        return std::unexpected(processError(tools_.launchctl.string(), "no process launcher"));
    auto run = launcher_->runPipeline({{tools_.launchctl, {"list"}},
                                       {tools_.grep, {"-e", statusPattern(label)}},
                                       {tools_.cut, {"-f1"}}},
                                      timeLimit_, kListingLimit);
    if (!run) return std::unexpected(processError(run.error()));
    if (run->timedOut) return std::unexpected(queryTimedOut(timeLimit_));
    if (run->outputTruncated)
        return std::unexpected(listingError(run->output, "launchctl lists more than 64 KiB"));
    // grep: 0 a match, 1 none, anything else trouble; cut: 0 or trouble.
    run->exitStatuses.resize(3, -1);
    // Padding with -1 makes a status that was not reported count as trouble, not as success.
    // Status 1 is let through because a job that is not listed is an ordinary answer.
    if (const int grep = run->exitStatuses[1]; grep != 0 && grep != 1)
        return std::unexpected(
            listingError(run->output, "grep failed with status " + std::to_string(grep)));
    if (const int cut = run->exitStatuses[2]; cut != 0)
        return std::unexpected(
            listingError(run->output, "cut failed with status " + std::to_string(cut)));
    auto status = statusFromListing(run->output);
    // A running or loaded job and a malformed answer are final; only "unloaded" needs the second
    // query.
    if (!status || *status != AgentStatus::unloaded()) return status;
    return unlistedStatus(label);
}

std::expected<AgentStatus, LaunchError> LaunchControl::unlistedStatus(
    const std::string& label) const {
    // No line of the tab form names the job. A listing of another form (blanks instead of
    // tabs, CRLF line ends) would say so too for a loaded job, so the label must not stand in
    // the listing as a word of its own either. A longer label that holds it is another job's.
    auto run = launcher_->runPipeline(
        {{tools_.launchctl, {"list"}}, {tools_.grep, {"-c", "-E", "-e", wordPattern(label)}}},
        timeLimit_, kListingLimit);
    if (!run) return std::unexpected(processError(run.error()));
    if (run->timedOut) return std::unexpected(queryTimedOut(timeLimit_));
    run->exitStatuses.resize(2, -1);
    // Only grep's exit status matters here, not the count it prints. The line
    // "412<tab>0<tab>com.example.agent" ending in CR LF shows the need: the first pattern misses
    // it because of the CR, this one accepts the CR as a blank, and the result is an error in
    // place of a wrong "unloaded".
    if (const int grep = run->exitStatuses[1]; grep == 0)
        return std::unexpected(listingError(label,
                                            "launchctl lists the label, but in no line of the form "
                                            "PID<tab>STATUS<tab>LABEL"));
    else if (grep != 1)
        return std::unexpected(
            listingError(run->output, "grep failed with status " + std::to_string(grep)));
    return AgentStatus::unloaded();
}

// Turns the first column into a status: "412" gives running with id 412, "-" gives loaded, and
// nothing gives unloaded. Output that is not valid UTF-8 is treated as empty, which in status
// leads on to the second query.
std::expected<AgentStatus, LaunchError> LaunchControl::statusFromListing(std::string_view output) {
    std::string_view text = platform::isValidUtf8(output) ? output : std::string_view();
    while (std::size_t n = newlineLengthAtStart(text)) text.remove_prefix(n);
    while (std::size_t n = newlineLengthAtEnd(text)) text.remove_suffix(n);

    if (text == "-") return AgentStatus::loaded();
    if (text.empty()) return AgentStatus::unloaded();
    // Outer newlines are already trimmed, so one found here separates two answers, as in "412"
    // followed by "97", and neither can be chosen.
    if (containsNewline(text))
        return std::unexpected(listingError(text, "launchctl lists several matching jobs"));
    std::int64_t pid = 0;
    // from_chars alone would accept a minus sign, so "-5" has to be ruled out by this test. The
    // text is not empty at this point, so the test cannot pass for lack of characters.
    const bool digitsOnly =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // A number too large for 64 bits passes the digit test but sets the failure code, so it is
    // reported and not wrapped into another id.
    if (!digitsOnly || failure != std::errc() || end != text.data() + text.size())
        return std::unexpected(listingError(text, "launchctl lists no process id"));
    return AgentStatus::running(pid);
}

}  // namespace quillary::launchd
