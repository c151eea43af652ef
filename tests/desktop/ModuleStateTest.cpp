// The Qt shell module and the program that loads it share one copy of the core.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "desktop/qt/QtShellEntry.h"
#include "outlook/DefaultAccount.h"
#include "settings/Config.h"
#include "settings/Log.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

TEST(ModuleStateTest, TheModuleSeesTheProgramsSharedConfigLogAndDefaultAccount) {
    testing::Sandbox sandbox;
    void* module = ::dlopen(QUILLARY_QT_SHELL_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto probe = reinterpret_cast<QuillaryQtShellSharedState>(
        ::dlsym(module, "quillary_qt_shell_shared_state"));
    ASSERT_NE(probe, nullptr) << ::dlerror();

    const void* seen[3] = {};
    probe(seen);
    EXPECT_EQ(seen[0], &sharedConfig());
    EXPECT_EQ(seen[1], &capturedLog());
    EXPECT_EQ(seen[2], &defaultAccount());

    // And state set on one side is the state of the other.
    startLogCapture();
    log("entry written by the program");
    EXPECT_NE(static_cast<const std::string*>(seen[1])->find("entry written by the program"),
              std::string::npos);
    endLogCapture();
    // Not closed, as the agent never closes it: unloading Qt leaves its start-up allocations
    // unreachable, which the leak checker reports.
}

}  // namespace
}  // namespace quillary
