#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DesktopServices.h"
#include "platform/DesktopUi.h"
#include "platform/LoginItem.h"
#include "platform/SystemInfo.h"

namespace quillary::platform::testing {

/// A status item that remembers what it was given.
class FakeStatusItem final : public StatusItem {
  public:
    bool button = true;
    std::vector<std::string> images;  // every image set, in order

    bool hasButton() const override { return button; }
    void setImage(std::string_view name) override { images.emplace_back(name); }
    std::string image() const override { return images.empty() ? std::string() : images.back(); }
    void setMenu(std::shared_ptr<Menu> menu) override { menu_ = std::move(menu); }
    std::shared_ptr<Menu> menu() const override { return menu_; }
    void setToolTip(std::string text) override { toolTip_ = std::move(text); }
    std::string toolTip() const override { return toolTip_; }

  private:
    std::shared_ptr<Menu> menu_;
    std::string toolTip_;
};

/// A window that counts what was done to it.
class FakeWindow final : public WindowController {
  public:
    explicit FakeWindow(ViewController& content) : content_(content) { content_.setWindow(this); }
    ~FakeWindow() override { content_.setWindow(nullptr); }
    ViewController& content() { return content_; }

    int shown = 0;
    int closed = 0;
    int centred = 0;
    bool restorable = false;
    bool visible = false;

    void showWindow() override {
        ++shown;
        if (!visible) content_.viewWillAppear();
        visible = true;
    }
    void close() override {
        ++closed;
        visible = false;
    }
    void center() override { ++centred; }
    void setRestorable(bool value) override { restorable = value; }
    bool isVisible() const override { return visible; }

  private:
    ViewController& content_;
};

/// The desktop for tests: UI and services in one, recording everything. Alerts are answered
/// from `alertAnswers` (first button when empty). Windows exist for the identifiers in
/// `windowIdentifiers`; the objects stay owned by their users, the fake keeps observers.
class FakeDesktop final : public DesktopUi, public DesktopServices {
  public:
    std::set<std::string, std::less<>> windowIdentifiers{"ApplyWindowController",
                                                         "ConfigWindowController"};
    std::vector<Alert> alerts;
    std::deque<int> alertAnswers;
    std::vector<std::filesystem::path> openedFiles;
    std::vector<AboutInfo> aboutPanels;
    int activations = 0;
    int terminations = 0;
    bool statusItemHasButton = true;
    bool canOpenFiles = true;  // what openFile answers

    FakeStatusItem* statusItem = nullptr;  // the last one made
    std::map<std::string, FakeWindow*, std::less<>> windows;
    std::function<void(const Alert&)> onAlert;  // runs while the alert is "on screen"

    std::unique_ptr<StatusItem> makeStatusItem() override {
        auto item = std::make_unique<FakeStatusItem>();
        item->button = statusItemHasButton;
        statusItem = item.get();
        return item;
    }
    std::unique_ptr<WindowController> makeWindowController(std::string_view identifier,
                                                           ViewController& content) override {
        if (!windowIdentifiers.contains(identifier)) return nullptr;
        auto window = std::make_unique<FakeWindow>(content);
        windows.insert_or_assign(std::string(identifier), window.get());
        return window;
    }
    int runModalAlert(const Alert& alert) override {
        alerts.push_back(alert);
        if (onAlert) onAlert(alert);
        if (alertAnswers.empty()) return 0;
        int answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }

    void activateIgnoringOtherApps() override { ++activations; }
    bool openFile(const std::filesystem::path& file) override {
        openedFiles.push_back(file);
        return canOpenFiles;
    }
    void showAboutPanel(const AboutInfo& info) override { aboutPanels.push_back(info); }
    void terminate() override { ++terminations; }
};

/// Fixed system facts.
class FakeSystemInfo final : public SystemInfo {
  public:
    std::string os = "TestOS 1.0";
    std::string login = "tester";
    std::optional<std::string> computer = std::string("test-machine");

    std::string operatingSystemText() override { return os; }
    std::string loginName() override { return login; }
    std::optional<std::string> computerName() override { return computer; }
};

/// A login item that only remembers whether it is installed; `failing` makes changes fail.
class FakeLoginItem final : public LoginItem {
  public:
    bool installed = false;
    bool failing = false;
    bool isInstalled() override { return installed; }
    Result<void> install() override {
        if (failing) return std::unexpected(Error{0, "", "cannot install"});
        installed = true;
        return {};
    }
    Result<void> remove() override {
        if (failing) return std::unexpected(Error{0, "", "cannot remove"});
        installed = false;
        return {};
    }
};

}  // namespace quillary::platform::testing
