/*
 * Installs and removes a login item as a launchd job. Both directions build a fresh job from the
 * stored label and arguments, so the file on disk alone decides whether the item counts as
 * installed. Paths, file writing and launchctl runs are left to the launch control, whose errors
 * are converted to the platform's error type on the way out.
 */
#include "launchd/LaunchAgentLoginItem.h"

#include <system_error>

#include "launchd/JobFiles.h"

namespace quillary::launchd {

LaunchAgentLoginItem::LaunchAgentLoginItem(std::string label, std::vector<std::string> arguments,
                                           const LaunchControl& control)
    : label_(std::move(label)), arguments_(std::move(arguments)), control_(control) {}

// The name is checked before it is joined to the folder, so a label unfit as a file name gives an
// error and no path.
std::expected<std::filesystem::path, LaunchError> LaunchAgentLoginItem::jobFile() const {
    const std::string name = label_ + ".plist";
    if (auto checked = jobfiles::checkedFileName(name); !checked)
        return std::unexpected(checked.error());
    return control_.launchAgentsDirectory() / name;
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
    auto file = jobFile();
    std::error_code error;
    // The overload taking an error code does not throw; a failed lookup and a rejected label both
    // read as not installed.
    return file && std::filesystem::is_regular_file(*file, error);
}

platform::Result<void> LaunchAgentLoginItem::install() {
    std::error_code error;
    std::filesystem::create_directories(control_.launchAgentsDirectory(), error);
    if (error) return failed(error, control_.launchAgentsDirectory());
    LaunchAgent job(label_, arguments_);
    job.setRunAtLoad(true);
    // Writing comes first because it also records the file's location in the job, and load fails
    // on a job without a url.
    if (auto written = control_.write(job); !written) return failed(written.error());
    if (auto loaded = control_.load(job); !loaded) return failed(loaded.error());
    return {};
}

platform::Result<void> LaunchAgentLoginItem::remove() {
    if (!isInstalled()) return {};
    auto file = jobFile();
    if (!file) return failed(file.error());
    LaunchAgent job(label_, arguments_);
    // A job built from label and arguments has not been given its url yet, and unloadAndWait needs
    // one.
    job.setUrl(*file);
    // launchctl unload reads the file to learn the job's label: it must still be there.
    if (auto unloaded = control_.unloadAndWait(job); !unloaded) return failed(unloaded.error());
    std::error_code error;
    // If the file vanished in the meantime, this returns false without setting the error, so the
    // removal still succeeds.
    std::filesystem::remove(*file, error);
    if (error) return failed(error, *file);
    return {};
}

}  // namespace quillary::launchd
