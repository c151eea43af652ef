#pragma once

#include <functional>
#include <memory>

#include "platform/DesktopServices.h"
#include "platform/DesktopUi.h"

namespace quillary::desktop {

/// The desktop without a window system: the status item and menu live in memory, windows only
/// remember whether they are shown, alerts go to standard error and return at once as if
/// dismissed, and the desktop services do nothing but terminate.
class HeadlessDesktop final : public platform::DesktopUi, public platform::DesktopServices {
  public:
    /// `onTerminate` ends the main loop.
    explicit HeadlessDesktop(std::function<void()> onTerminate);

    std::unique_ptr<platform::StatusItem> makeStatusItem() override;
    std::unique_ptr<platform::WindowController> makeWindowController(
        std::string_view identifier, platform::ViewController& content) override;
    int runModalAlert(const platform::Alert& alert) override;

    void activateIgnoringOtherApps() override {}
    bool openFile(const std::filesystem::path&) override { return false; }
    void showAboutPanel(const platform::AboutInfo&) override {}
    void terminate() override;

  private:
    std::function<void()> onTerminate_;
};

}  // namespace quillary::desktop
