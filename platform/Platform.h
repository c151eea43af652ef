#pragma once

#include "platform/Accessibility.h"
#include "platform/Bundle.h"
#include "platform/DesktopServices.h"
#include "platform/DesktopUi.h"
#include "platform/LoginItem.h"
#include "platform/MainQueue.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"

namespace quillary::platform {

/// Everything the agent asks of the operating system and the desktop, handed to the
/// application delegate by the program's entry point (or by a test, with fakes).
struct Platform {
    const Bundle& bundle;
    UserDefaults& userDefaults;
    MainQueue& mainQueue;
    Accessibility& accessibility;
    DesktopServices& desktop;
    DesktopUi& ui;
    SystemInfo& system;
    ProcessLauncher& processes;
    LoginItem& loginItem;
};

}  // namespace quillary::platform
