#pragma once

#include <filesystem>
#include <string>

namespace quillary::platform {

/// What the About panel shows.
struct AboutInfo {
    std::string name;
    std::string version;  // short version and build, for example "1.0.0 (1.0.0)"
    std::string credits;
};

/// The desktop's services for the application as a whole.
class DesktopServices {
  public:
    virtual ~DesktopServices() = default;

    /// Brings the application to the front, ignoring other applications.
    virtual void activateIgnoringOtherApps() = 0;

    /// Asks the desktop to open `file` in the user's default application for it. False when the
    /// request could not be made; what the application does is not known.
    virtual bool openFile(const std::filesystem::path& file) = 0;

    /// Shows the standard About panel.
    virtual void showAboutPanel(const AboutInfo& info) = 0;

    /// Asks the application to terminate normally: the main loop ends and the delegate's
    /// termination callback runs.
    virtual void terminate() = 0;
};

}  // namespace quillary::platform
