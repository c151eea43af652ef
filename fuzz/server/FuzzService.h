#pragma once

// What a NetworkService needs to parse an answer in a fuzz target: no settings files, no
// bundle, and a log that goes nowhere.
#include "platform/Bundle.h"
#include "platform/testing/VirtualClockQueue.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary::fuzzing {

struct FuzzService {
    FuzzService() { setLogFilePath("/dev/null"); }
    platform::testing::VirtualClockQueue queue;
    Config config{ConfigSources{"/nonexistent", "/nonexistent", "", nullptr}};
    platform::Bundle bundle{"/nonexistent"};
};

}  // namespace quillary::fuzzing
