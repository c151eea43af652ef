/*
 * Builds the objects a user interface asks a window system for and lets their state be read back.
 * HeadlessDesktop hands out status items and windows that the caller owns; a window registers
 * itself with its content for as long as it lives, and showing it drives the content's
 * viewWillAppear(). An alert becomes a line of text, and terminate() passes control to the
 * callback given at construction.
 */
#include "desktop/headless/HeadlessDesktop.h"

#include <cstdio>
#include <string>

namespace quillary::desktop {

namespace {
class HeadlessStatusItem final : public platform::StatusItem {
  public:
    bool hasButton() const override { return true; }
    void setImage(std::string_view name) override { image_ = name; }
    std::string image() const override { return image_; }
    void setMenu(std::shared_ptr<platform::Menu> menu) override { menu_ = std::move(menu); }
    std::shared_ptr<platform::Menu> menu() const override { return menu_; }
    void setToolTip(std::string text) override { toolTip_ = std::move(text); }
    std::string toolTip() const override { return toolTip_; }

  private:
    std::string image_;
    std::shared_ptr<platform::Menu> menu_;
    std::string toolTip_;
};

class HeadlessWindow final : public platform::WindowController {
  public:
    // The content is held by reference and called again by the destructor, so it must outlive the
    // window.
    explicit HeadlessWindow(platform::ViewController& content) : content_(content) {
        content_.setWindow(this);
    }
    ~HeadlessWindow() override { content_.setWindow(nullptr); }
    void showWindow() override {
        // Showing a visible window again does not repeat viewWillAppear(); showing it after
        // close() does.
        if (!visible_) content_.viewWillAppear();
        visible_ = true;
    }
    void close() override { visible_ = false; }
    void center() override {}
    void setRestorable(bool) override {}
    bool isVisible() const override { return visible_; }

  private:
    platform::ViewController& content_;
    bool visible_ = false;
};
}  // namespace

HeadlessDesktop::HeadlessDesktop(std::function<void()> onTerminate)
    : onTerminate_(std::move(onTerminate)) {}

std::unique_ptr<platform::StatusItem> HeadlessDesktop::makeStatusItem() {
    return std::make_unique<HeadlessStatusItem>();
}

std::unique_ptr<platform::WindowController> HeadlessDesktop::makeWindowController(
    std::string_view identifier, platform::ViewController& content) {
    // Any other identifier yields null, so callers have to check the result.
    if (identifier != "ApplyWindowController" && identifier != "ConfigWindowController")
        return nullptr;
    return std::make_unique<HeadlessWindow>(content);
}

int HeadlessDesktop::runModalAlert(const platform::Alert& alert) {
    std::string line = alert.messageText;
    // "Failed" with the details "No server" prints "Failed: No server"; without details the colon
    // is left out too.
    if (!alert.informativeText.empty()) line += ": " + alert.informativeText;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return 0;
}

void HeadlessDesktop::terminate() {
    // Calling an empty std::function would throw std::bad_function_call.
    if (onTerminate_) onTerminate_();
}

}  // namespace quillary::desktop
