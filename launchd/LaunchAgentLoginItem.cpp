#include "launchd/LaunchAgentLoginItem.h"

#include <system_error>

namespace quillary::launchd {

LaunchAgentLoginItem::LaunchAgentLoginItem(std::string label, std::vector<std::string> arguments,
                                           const LaunchControl& control)
    : label_(std::move(label)), arguments_(std::move(arguments)), control_(control) {}

std::filesystem::path LaunchAgentLoginItem::jobFile() const {
    return control_.launchAgentsDirectory() / (label_ + ".plist");
}

namespace {
std::unexpected<platform::Error> failed(const LaunchError& error) {
    return std::unexpected(platform::Error{0, error.where, error.text()});
}

std::unexpected<platform::Error> failed(const std::error_code& error,
                                        const std::filesystem::path& where) {
    return std::unexpected(platform::Error{error.value(), where.string(), error.message()});
}
}  // namespace

bool LaunchAgentLoginItem::isInstalled() {
    std::error_code error;
    return std::filesystem::is_regular_file(jobFile(), error);
}

platform::Result<void> LaunchAgentLoginItem::install() {
    std::error_code error;
    std::filesystem::create_directories(control_.launchAgentsDirectory(), error);
    if (error) return failed(error, control_.launchAgentsDirectory());
    LaunchAgent job(label_, arguments_);
    job.setRunAtLoad(true);
    if (auto written = control_.write(job); !written) return failed(written.error());
    if (auto loaded = control_.load(job); !loaded) return failed(loaded.error());
    return {};
}

platform::Result<void> LaunchAgentLoginItem::remove() {
    if (!isInstalled()) return {};
    LaunchAgent job(label_, arguments_);
    // Unloaded first, so launchd lets go of the job before its file goes.
    job.setUrl(jobFile());
    if (auto unloaded = control_.unload(job); !unloaded) return failed(unloaded.error());
    std::error_code error;
    std::filesystem::remove(jobFile(), error);
    if (error) return failed(error, jobFile());
    return {};
}

}  // namespace quillary::launchd
