/*
 * Keeps each handler under an id counted up from 1, by which removeObserver() erases it.
 */
#include "platform/linux/LinuxAccessibility.h"

namespace quillary::platform {

Accessibility::ObserverId LinuxAccessibility::addTrustChangedObserver(
    std::function<void()> handler) {
    ObserverId id = nextId_++;
    observers_.emplace(id, std::move(handler));
    return id;
}

}  // namespace quillary::platform
