/*
 * Builds menu rows through factories, so a row is either a bare separator or an item with its
 * title, action and name, and runs, checks and looks up those rows.
 */
#include "platform/Menu.h"

namespace quillary::platform {

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto row = std::make_shared<MenuItem>();
    row->separator_ = true;
    return row;
}

std::shared_ptr<MenuItem> MenuItem::item(std::string title, Action action, std::string objectName) {
    auto row = std::make_shared<MenuItem>();
    row->title_ = std::move(title);
    row->action_ = std::move(action);
    row->objectName_ = std::move(objectName);
    return row;
}

void MenuItem::setChecked(bool checked) {
    checked_ = checked;
    // Called after the new state is stored, and even when it equals the old one.
    if (onChanged) onChanged();
}

void MenuItem::trigger() {
    if (action_) action_(*this);
}

std::shared_ptr<MenuItem> Menu::find(const std::string& objectName) const {
    for (const auto& item : items_)
        if (!item->isSeparator() && item->objectName() == objectName) return item;
    return nullptr;
}

}  // namespace quillary::platform
