#pragma once

#include <functional>
#include <map>

#include "platform/Accessibility.h"

namespace quillary::platform {

/// Linux desktops have no per-application accessibility grant: the agent is always trusted and
/// the trust-changed notification never comes.
class LinuxAccessibility final : public Accessibility {
  public:
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt(bool) override { return true; }
    ObserverId addTrustChangedObserver(std::function<void()> handler) override;
    void removeObserver(ObserverId id) override { observers_.erase(id); }

  private:
    ObserverId nextId_ = 1;
    std::map<ObserverId, std::function<void()>> observers_;
};

}  // namespace quillary::platform
