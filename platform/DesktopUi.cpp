/*
 * Closes a view's window through its back pointer, doing nothing without one.
 */
#include "platform/DesktopUi.h"

namespace quillary::platform {

void ViewController::closeWindow() {
    if (window_ != nullptr) window_->close();
}

}  // namespace quillary::platform
