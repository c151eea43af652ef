#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace quillary::testing {

/// A session without a bus whose GSettings keep their keys in a key file under a HOME of the
/// test binary's own. GLib reads HOME, the bus and the settings backend once per process, so a
/// binary registers it before any test: ::testing::AddGlobalTestEnvironment(new NoBusSession).
class NoBusSession : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
    }
    TempDir home;
};

}  // namespace quillary::testing
