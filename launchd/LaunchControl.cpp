#include "launchd/LaunchControl.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace quillary::launchd {

namespace {

LaunchError fileSystemError(const std::filesystem::path& where, std::string message) {
    LaunchError error;
    error.kind = LaunchError::Kind::fileSystem;
    error.where = where.string();
    error.message = std::move(message);
    return error;
}

LaunchError processError(const platform::Error& failure) {
    LaunchError error;
    error.kind = LaunchError::Kind::process;
    error.where = failure.where;
    error.message = failure.describe();
    return error;
}

LaunchError listingError(std::string_view output, std::string what) {
    LaunchError error;
    error.kind = LaunchError::Kind::listing;
    error.where = "launchctl list";
    error.message = std::move(what) + ": \"" + std::string(output) + "\"";
    return error;
}

// The newline characters trimmed from the pipeline's output: LF, VT, FF, CR, NEL, LS and PS.
std::size_t newlineLengthAtStart(std::string_view text) {
    if (text.empty()) return 0;
    if (text[0] >= '\n' && text[0] <= '\r') return 1;
    if (text.starts_with("\xC2\x85")) return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

std::size_t newlineLengthAtEnd(std::string_view text) {
    if (text.empty()) return 0;
    if (text.back() >= '\n' && text.back() <= '\r') return 1;
    if (text.ends_with("\xC2\x85")) return 2;
    if (text.ends_with("\xE2\x80\xA8") || text.ends_with("\xE2\x80\xA9")) return 3;
    return 0;
}

bool containsNewline(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (newlineLengthAtStart(text.substr(i)) > 0) return true;
    return false;
}

// Reads and decodes a job file without touching any record's url.
std::expected<std::shared_ptr<LaunchAgent>, LaunchError> decodeFile(
    const std::filesystem::path& location) {
    auto bytes = platform::readWholeFile(location);
    if (!bytes) return std::unexpected(fileSystemError(location, bytes.error().message));
    auto value = platform::parsePropertyList(*bytes);
    if (!value) {
        LaunchError error;
        error.kind = LaunchError::Kind::decoding;
        error.where = location.string();
        error.message = location.string() + ": " + value.error().describe();
        return std::unexpected(std::move(error));
    }
    return LaunchAgent::decode(*value);
}

}  // namespace

LaunchControl::LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher)
    : LaunchControl(std::move(launcher), ToolPaths{}) {}

LaunchControl::LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher, ToolPaths tools)
    : launcher_(std::move(launcher)), tools_(std::move(tools)) {}

LaunchControl& LaunchControl::shared() {
    static LaunchControl instance(std::make_shared<platform::PosixProcessLauncher>());
    return instance;
}

std::filesystem::path LaunchControl::launchAgentsDirectory() const {
    return platform::userLibraryDirectory() / "LaunchAgents";
}

std::expected<std::shared_ptr<LaunchAgent>, LaunchError> LaunchControl::read(
    const std::string& fileName) const {
    return read(launchAgentsDirectory() / fileName);
}

std::expected<std::shared_ptr<LaunchAgent>, LaunchError> LaunchControl::read(
    const std::filesystem::path& location) const {
    auto agent = decodeFile(location);
    if (!agent) return agent;
    (*agent)->setUrl(location);
    return agent;
}

std::expected<void, LaunchError> LaunchControl::write(LaunchAgent& agent) const {
    return write(agent, launchAgentsDirectory() / (agent.label() + ".plist"));
}

std::expected<void, LaunchError> LaunchControl::write(LaunchAgent& agent,
                                                      const std::string& fileName) const {
    return write(agent, launchAgentsDirectory() / fileName);
}

std::expected<void, LaunchError> LaunchControl::write(LaunchAgent& agent,
                                                      const std::filesystem::path& location) const {
    if (!location.has_filename())
        return std::unexpected(
            fileSystemError(location, "cannot write " + location.string() + ": not a file name"));
    std::filesystem::path target = location;
    if (target.extension().string() != ".plist") target += ".plist";

    auto xml = platform::toXmlPropertyList(agent.encode());
    if (!xml) {
        LaunchError error;
        error.kind = LaunchError::Kind::encoding;
        error.where = target.string();
        error.message = xml.error().describe();
        return std::unexpected(std::move(error));
    }
    if (auto written = platform::writeFileAtomically(target, *xml); !written)
        return std::unexpected(fileSystemError(target, written.error().message));
    agent.setUrl(target);
    return {};
}

std::expected<void, LaunchError> LaunchControl::locate(LaunchAgent& agent) const {
    const std::filesystem::path folder = launchAgentsDirectory();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return std::unexpected(
            fileSystemError(folder, "cannot list " + folder.string() + ": " + error.message()));
    std::vector<std::filesystem::path> files;
    for (auto end = std::filesystem::directory_iterator(); entries != end;
         entries.increment(error)) {
        if (error) break;
        const std::string name = entries->path().filename().string();
        if (!name.starts_with(".")) files.push_back(entries->path());
    }
    if (error)
        return std::unexpected(
            fileSystemError(folder, "cannot list " + folder.string() + ": " + error.message()));
    std::sort(files.begin(), files.end());

    const std::string label = agent.label();
    for (const auto& file : files) {
        auto candidate = decodeFile(file);
        if (candidate && (*candidate)->label() == label) agent.setUrl(file);
    }
    return {};
}

std::expected<void, LaunchError> LaunchControl::launch(std::string_view verb,
                                                       std::string argument) const {
    auto started =
        launcher_->startDetached({tools_.launchctl, {std::string(verb), std::move(argument)}});
    if (!started) return std::unexpected(processError(started.error()));
    return {};
}

std::expected<void, LaunchError> LaunchControl::load(const LaunchAgent& agent) const {
    auto url = agent.url();
    if (!url) return std::unexpected(LaunchError::urlNotSet(agent.label()));
    std::error_code error;
    auto path = std::filesystem::absolute(*url, error);
    return launch("load", (error ? *url : path).string());
}

std::expected<void, LaunchError> LaunchControl::unload(const LaunchAgent& agent) const {
    auto url = agent.url();
    if (!url) return std::unexpected(LaunchError::urlNotSet(agent.label()));
    std::error_code error;
    auto path = std::filesystem::absolute(*url, error);
    return launch("unload", (error ? *url : path).string());
}

std::expected<void, LaunchError> LaunchControl::start(const LaunchAgent& agent) const {
    return launch("start", agent.label());
}

std::expected<void, LaunchError> LaunchControl::stop(const LaunchAgent& agent) const {
    return launch("stop", agent.label());
}

std::expected<AgentStatus, LaunchError> LaunchControl::status(const LaunchAgent& agent) const {
    auto output = launcher_->runPipeline({{tools_.launchctl, {"list"}},
                                          {tools_.grep, {"-e", agent.label()}},
                                          {tools_.cut, {"-f1"}}});
    if (!output) return std::unexpected(processError(output.error()));
    return statusFromListing(*output);
}

std::expected<AgentStatus, LaunchError> LaunchControl::statusFromListing(std::string_view output) {
    std::string_view text = platform::isValidUtf8(output) ? output : std::string_view();
    while (std::size_t n = newlineLengthAtStart(text)) text.remove_prefix(n);
    while (std::size_t n = newlineLengthAtEnd(text)) text.remove_suffix(n);

    if (text == "-") return AgentStatus::loaded();
    if (text.empty()) return AgentStatus::unloaded();
    if (containsNewline(text))
        return std::unexpected(listingError(text, "launchctl lists several matching jobs"));
    std::int64_t pid = 0;
    const bool digitsOnly =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (!digitsOnly || failure != std::errc() || end != text.data() + text.size())
        return std::unexpected(listingError(text, "launchctl lists no process id"));
    return AgentStatus::running(pid);
}

}  // namespace quillary::launchd
