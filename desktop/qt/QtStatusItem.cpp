#include "desktop/qt/QtStatusItem.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdio>
#include <string>

#include "settings/Log.h"

namespace quillary::desktop {

namespace {
// A QAction reads "&" as a mnemonic marker; titles are shown as they are.
QString actionText(const std::string& title) {
    return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// A menu bar shows no check box for an item that is not checked, so the check mark alone marks
// the state.
void showCheckMark(QAction& action, bool checked) {
    action.setCheckable(checked);
    action.setChecked(checked);
}

QIcon blankIcon() {
    QPixmap blank(22, 22);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}
}  // namespace

QtStatusItem::QtStatusItem(const platform::Bundle& bundle)
    : bundle_(bundle),
      qmenu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
    qmenu_->setObjectName(QStringLiteral("statusMenu"));
    tray_->setObjectName(QStringLiteral("statusItem"));
    tray_->setIcon(blankIcon());
    tray_->setToolTip(QString::fromStdString(bundle_.name()));
    tray_->setContextMenu(qmenu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, qmenu_.get(),
                     [menu = qmenu_.get()](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                     });
    tray_->show();
}

void QtStatusItem::setToolTip(std::string text) { tray_->setToolTip(QString::fromStdString(text)); }

std::string QtStatusItem::toolTip() const { return tray_->toolTip().toStdString(); }

QtStatusItem::~QtStatusItem() {
    detachItems();
    tray_->hide();
}

QIcon QtStatusItem::loadIcon(const std::string& name) {
    auto cached = icons_.find(name);
    if (cached != icons_.end()) return cached->second;
    QIcon icon;
    if (auto path = bundle_.resourcePath(name, {".svg", ".png"}))
        icon = QIcon(QString::fromStdString(path->string()));
    if (icon.pixmap(22, 22).isNull()) icon = blankIcon();
    icons_.emplace(name, icon);
    return icon;
}

void QtStatusItem::setImage(std::string_view name) {
    image_ = name;
    tray_->setIcon(loadIcon(image_));
}

void QtStatusItem::setMenu(std::shared_ptr<platform::Menu> menu) {
    detachItems();
    menu_ = std::move(menu);
    render();
    // Without a tray the agent is invisible and unreachable: say so where someone may look. The
    // icon stays shown, so Qt embeds it if a tray appears later.
    if (!trayWarned_ && !QSystemTrayIcon::isSystemTrayAvailable()) {
        trayWarned_ = true;
        log(kNoTrayWarning);
        std::fprintf(stderr, "quillary-agent: %s\n", std::string(kNoTrayWarning).c_str());
    }
}

void QtStatusItem::render() {
    qmenu_->clear();
    if (!menu_) return;
    for (const auto& item : menu_->items()) {
        if (item->isSeparator()) {
            qmenu_->addSeparator();
            continue;
        }
        QAction* action = qmenu_->addAction(actionText(item->title()));
        action->setObjectName(QString::fromStdString(item->objectName()));
        action->setEnabled(item->isEnabled());
        showCheckMark(*action, item->isChecked());
        QPointer<QAction> guarded(action);
        std::weak_ptr<platform::MenuItem> weak = item;
        item->onChanged = [guarded, weak] {
            auto model = weak.lock();
            if (guarded && model) showCheckMark(*guarded, model->isChecked());
        };
        QObject::connect(action, &QAction::triggered, action, [guarded, weak] {
            auto model = weak.lock();
            if (!model) return;
            model->trigger();
            // Qt toggled a checkable action by itself; the model decides what is shown.
            if (guarded) showCheckMark(*guarded, model->isChecked());
        });
    }
}

void QtStatusItem::detachItems() {
    if (!menu_) return;
    for (const auto& item : menu_->items()) item->onChanged = {};
}

}  // namespace quillary::desktop
