#pragma once

#include <functional>
#include <map>

#include "platform/Accessibility.h"

namespace quillary::platform::testing {

/// Accessibility for tests: answers `trusted` (false by default), records prompts, and posts the
/// trust-changed notification when the test says so.
class FakeAccessibility final : public Accessibility {
  public:
    bool trusted = false;
    int promptedQueries = 0;

    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedWithPrompt(bool prompt) override {
        if (prompt) ++promptedQueries;
        return trusted;
    }
    ObserverId addTrustChangedObserver(std::function<void()> handler) override {
        ObserverId id = nextId_++;
        observers_.emplace(id, std::move(handler));
        return id;
    }
    void removeObserver(ObserverId id) override { observers_.erase(id); }

    /// Delivers the notification to every registered observer.
    void postNotification() {
        auto observers = observers_;
        for (auto& [id, handler] : observers) handler();
    }
    std::size_t observerCount() const { return observers_.size(); }

  private:
    ObserverId nextId_ = 1;
    std::map<ObserverId, std::function<void()>> observers_;
};

}  // namespace quillary::platform::testing
