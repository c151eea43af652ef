#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Menu.h"

namespace quillary::platform {

/// The agent's icon in the menu bar (tray) and its menu.
class StatusItem {
  public:
    virtual ~StatusItem() = default;
    /// Whether the item has a button that shows an image.
    virtual bool hasButton() const = 0;
    /// Shows the bundle image `name` ("menu_icon", "menu_icon_progress").
    virtual void setImage(std::string_view name) = 0;
    /// The image last set; empty before the first.
    virtual std::string image() const = 0;
    /// Attaches the menu shown when the item is clicked.
    virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
    virtual std::shared_ptr<Menu> menu() const = 0;
    /// Sets the text shown when the pointer rests on the item (it may hold line feeds).
    virtual void setToolTip(std::string text) = 0;
    /// The text last set; empty before the first.
    virtual std::string toolTip() const = 0;
};

class WindowController;

/// The logic of a dialog's content, free of any toolkit: the window shows its state and forwards
/// the user's actions to it. Controllers call `changed()` after changing what is shown.
class ViewController {
  public:
    virtual ~ViewController() = default;
    /// Called each time the window is about to appear.
    virtual void viewWillAppear() {}
    /// Closes the window that shows this view, if there is one.
    void closeWindow();
    /// The window showing this view; set by the window itself.
    void setWindow(WindowController* window) { window_ = window; }
    WindowController* window() const { return window_; }
    /// The backend's hook to refresh its widgets from the controller's state.
    std::function<void()> onChanged;

  protected:
    void changed() {
        if (onChanged) onChanged();
    }

  private:
    WindowController* window_ = nullptr;
};

/// A window made from its identifier ("ApplyWindowController", "ConfigWindowController") around
/// a view controller. Showing a hidden window first calls the controller's viewWillAppear.
class WindowController {
  public:
    virtual ~WindowController() = default;
    /// Shows the window (not modal), calling viewWillAppear first when it was hidden.
    virtual void showWindow() = 0;
    virtual void close() = 0;
    virtual void center() = 0;
    virtual void setRestorable(bool restorable) = 0;
    virtual bool isVisible() const = 0;
};

/// A modal alert: message, informative text and buttons (the first is the default).
struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
};

/// The desktop backend's user interface: the status item, the windows and modal alerts.
class DesktopUi {
  public:
    virtual ~DesktopUi() = default;
    /// A new status item in the system status bar.
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
    /// The window for `identifier` showing `content` (which must outlive it), or null when the
    /// backend has no window of that name.
    virtual std::unique_ptr<WindowController> makeWindowController(std::string_view identifier,
                                                                   ViewController& content) = 0;
    /// Shows `alert` and waits until the user dismisses it; returns the index of the button.
    virtual int runModalAlert(const Alert& alert) = 0;
    /// Closes the modal alert that is up, as if the user had dismissed it (runModalAlert then
    /// returns the last button's index); nothing when none is up, as for a backend whose alerts
    /// return at once.
    virtual void dismissModalAlert() {}
};

}  // namespace quillary::platform
