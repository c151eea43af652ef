#pragma once

#include "platform/Error.h"

namespace quillary::platform {

/// The agent's entry among the programs the desktop starts at login.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    /// Whether the entry is installed.
    virtual bool isInstalled() = 0;
    /// Installs the entry (replacing an older one); fails with what went wrong.
    virtual Result<void> install() = 0;
    /// Removes the entry; removing a missing one succeeds. Fails with what went wrong.
    virtual Result<void> remove() = 0;
};

}  // namespace quillary::platform
