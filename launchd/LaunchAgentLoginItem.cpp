#include "launchd/LaunchAgentLoginItem.h"

#include <system_error>

namespace quillary::launchd {

LaunchAgentLoginItem::LaunchAgentLoginItem(std::string label, std::vector<std::string> arguments,
                                           const LaunchControl& control)
    : label_(std::move(label)), arguments_(std::move(arguments)), control_(control) {}

std::filesystem::path LaunchAgentLoginItem::jobFile() const {
    return control_.launchAgentsDirectory() / (label_ + ".plist");
}

bool LaunchAgentLoginItem::isInstalled() {
    std::error_code error;
    return std::filesystem::is_regular_file(jobFile(), error);
}

std::expected<void, std::string> LaunchAgentLoginItem::install() {
    std::error_code error;
    std::filesystem::create_directories(control_.launchAgentsDirectory(), error);
    if (error) return std::unexpected(error.message());
    LaunchAgent job(label_, arguments_);
    job.setRunAtLoad(true);
    if (auto written = control_.write(job); !written)
        return std::unexpected(written.error().text());
    if (auto loaded = control_.load(job); !loaded) return std::unexpected(loaded.error().text());
    return {};
}

std::expected<void, std::string> LaunchAgentLoginItem::remove() {
    if (!isInstalled()) return {};
    LaunchAgent job(label_, arguments_);
    // Unloaded first, so launchd lets go of the job before its file goes.
    job.setUrl(jobFile());
    if (auto unloaded = control_.unload(job); !unloaded)
        return std::unexpected(unloaded.error().text());
    std::error_code error;
    std::filesystem::remove(jobFile(), error);
    if (error) return std::unexpected(error.message());
    return {};
}

}  // namespace quillary::launchd
