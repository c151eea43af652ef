#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillary::platform {

/// One row of a menu: a titled item or a separator. An item without an action shows disabled.
/// Backends listen through `onChanged` to follow check-mark changes.
class MenuItem {
  public:
    using Action = std::function<void(MenuItem&)>;

    static std::shared_ptr<MenuItem> separator();
    static std::shared_ptr<MenuItem> item(std::string title, Action action = {},
                                          std::string objectName = {});

    bool isSeparator() const { return separator_; }
    const std::string& title() const { return title_; }
    /// A stable name for finding the item in tests and backends.
    const std::string& objectName() const { return objectName_; }
    bool isEnabled() const { return static_cast<bool>(action_); }
    bool isChecked() const { return checked_; }
    void setChecked(bool checked);

    /// Runs the action with this item as sender; nothing for a disabled item.
    void trigger();

    std::function<void()> onChanged;

  private:
    bool separator_ = false;
    std::string title_;
    std::string objectName_;
    Action action_;
    bool checked_ = false;
};

/// A menu: rows in order.
class Menu {
  public:
    void add(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }
    void addSeparator() { items_.push_back(MenuItem::separator()); }
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    /// The first item with this object name, or null.
    std::shared_ptr<MenuItem> find(const std::string& objectName) const;

  private:
    std::vector<std::shared_ptr<MenuItem>> items_;
};

}  // namespace quillary::platform
