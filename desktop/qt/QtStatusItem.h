#pragma once

#include <QIcon>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/DesktopUi.h"

class QMenu;
class QSystemTrayIcon;

namespace quillary::desktop {

/// The status item as a tray icon. The menu model is rendered as a QMenu, one QAction per item
/// with the item's object name; the tray shows it as its context menu and on a left click.
/// Without a tray host (offscreen, or none running) the icon is not seen and everything else
/// still works; the first menu set then logs kNoTrayWarning and says it on standard error.
class QtStatusItem final : public platform::StatusItem {
  public:
    static constexpr std::string_view kNoTrayWarning =
        "Warning: no system tray is available; the status menu cannot be shown";

    /// Images come from `bundle`, which must outlive the item.
    explicit QtStatusItem(const platform::Bundle& bundle);
    ~QtStatusItem() override;

    bool hasButton() const override { return true; }
    /// Shows the bundle image `name` (.svg or .png); a missing or unreadable one shows blank.
    void setImage(std::string_view name) override;
    std::string image() const override { return image_; }
    /// Renders `menu` and keeps its check marks following the model.
    void setMenu(std::shared_ptr<platform::Menu> menu) override;
    std::shared_ptr<platform::Menu> menu() const override { return menu_; }
    /// Sets the tray icon's tool tip.
    void setToolTip(std::string text) override;
    std::string toolTip() const override;

    /// The rendered menu.
    QMenu& qmenu() const { return *qmenu_; }
    /// The tray icon itself.
    QSystemTrayIcon& trayIcon() const { return *tray_; }

  private:
    QIcon loadIcon(const std::string& name);
    void render();
    void detachItems();

    const platform::Bundle& bundle_;
    std::unique_ptr<QMenu> qmenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::shared_ptr<platform::Menu> menu_;
    std::string image_;
    std::map<std::string, QIcon> icons_;
    bool trayWarned_ = false;
};

}  // namespace quillary::desktop
