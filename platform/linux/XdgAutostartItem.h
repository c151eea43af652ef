#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/LoginItem.h"

namespace quillary::platform {

/// The login item of XDG desktops: a desktop entry in $XDG_CONFIG_HOME/autostart (by default
/// $HOME/.config/autostart) that starts the agent.
class XdgAutostartItem final : public LoginItem {
  public:
    /// `name` is the application's name, `command` the program and its arguments.
    XdgAutostartItem(std::string name, std::vector<std::string> command);

    /// The entry's file: <autostart folder>/quillary-agent.desktop.
    static std::filesystem::path entryPath();

    bool isInstalled() override;
    Result<void> install() override;
    Result<void> remove() override;

    /// The desktop entry text, each argument quoted as the desktop entry format's Exec key wants.
    std::string entryText() const;

  private:
    std::string name_;
    std::vector<std::string> command_;
};

}  // namespace quillary::platform
