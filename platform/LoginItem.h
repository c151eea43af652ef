#pragma once

#include <expected>
#include <string>

namespace quillary::platform {

/// The agent's entry among the programs the desktop starts at login.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    /// Whether the entry is installed.
    virtual bool isInstalled() = 0;
    /// Installs the entry (replacing an older one); fails with a readable text.
    virtual std::expected<void, std::string> install() = 0;
    /// Removes the entry; removing a missing one succeeds. Fails with a readable text.
    virtual std::expected<void, std::string> remove() = 0;
};

}  // namespace quillary::platform
