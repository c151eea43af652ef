#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LoginItem.h"

namespace quillary::platform {

/// The login item of XDG desktops: a desktop entry in $XDG_CONFIG_HOME/autostart (by default
/// $HOME/.config/autostart) that starts the agent. When a package has installed the entry for
/// every user (in an autostart folder of $XDG_CONFIG_DIRS), the user's own entry of the same name
/// overrides it: removing writes one with Hidden=true, installing deletes that override.
class XdgAutostartItem final : public LoginItem {
  public:
    /// `name` is the application's name, `command` the program and its arguments.
    XdgAutostartItem(std::string name, std::vector<std::string> command);

    /// The entry's file: <autostart folder>/quillary-agent.desktop.
    static std::filesystem::path entryPath();

    /// The system-wide entry in effect: the first autostart/quillary-agent.desktop of the
    /// absolute folders in $XDG_CONFIG_DIRS (default /etc/xdg) that exists and is not hidden.
    static std::optional<std::filesystem::path> systemEntryPath();

    bool isInstalled() override;
    Result<void> install() override;
    Result<void> remove() override;

    /// The desktop entry text, each argument quoted as the desktop entry format's Exec key wants;
    /// `hidden` gives the override that switches the system-wide entry off.
    std::string entryText(bool hidden = false) const;

    /// Whether a desktop entry's text marks it hidden (Hidden=true in [Desktop Entry]).
    static bool isHiddenEntry(std::string_view text);

  private:
    Result<void> writeUserEntry(const std::string& text);
    Result<void> removeUserEntry();

    std::string name_;
    std::vector<std::string> command_;
};

}  // namespace quillary::platform
