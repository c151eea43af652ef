#pragma once

#include <string>
#include <vector>

#include "launchd/LaunchControl.h"
#include "platform/LoginItem.h"

namespace quillary::launchd {

/// The login item of macOS: the agent's own job in the user's LaunchAgents folder, with
/// RunAtLoad set, written and loaded (or unloaded and removed) through launch control.
class LaunchAgentLoginItem final : public platform::LoginItem {
  public:
    /// `label` names the job (the bundle identifier), `arguments` start the agent; `control`
    /// must outlive the item.
    LaunchAgentLoginItem(std::string label, std::vector<std::string> arguments,
                         const LaunchControl& control = LaunchControl::shared());

    /// Whether <LaunchAgents>/<label>.plist exists as a regular file.
    bool isInstalled() override;
    /// Writes the job file and loads it; fails with the library's error text.
    platform::Result<void> install() override;
    /// Unloads the job, waiting for launchctl (which reads the file) within the control's time
    /// limit, then removes its file; a missing file is already removed. Fails with the
    /// library's error text, keeping the file when launchctl cannot be run to its end.
    platform::Result<void> remove() override;

  private:
    std::expected<std::filesystem::path, LaunchError> jobFile() const;

    std::string label_;
    std::vector<std::string> arguments_;
    const LaunchControl& control_;
};

}  // namespace quillary::launchd
