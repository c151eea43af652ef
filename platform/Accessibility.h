#pragma once

#include <cstdint>
#include <functional>

namespace quillary::platform {

/// Whether the agent is a trusted accessibility client, and the system's notification
/// ("com.apple.accessibility.api" on macOS) that the trust settings changed.
class Accessibility {
  public:
    using ObserverId = std::uint64_t;

    virtual ~Accessibility() = default;

    /// Asks without prompting the user.
    virtual bool isProcessTrusted() = 0;

    /// Asks, letting the system show its own request to the user when `prompt` is true.
    virtual bool isProcessTrustedWithPrompt(bool prompt) = 0;

    /// Calls `handler` on the main thread each time the notification arrives, until removed.
    virtual ObserverId addTrustChangedObserver(std::function<void()> handler) = 0;

    /// Ends a registration; unknown ids are ignored.
    virtual void removeObserver(ObserverId id) = 0;
};

}  // namespace quillary::platform
