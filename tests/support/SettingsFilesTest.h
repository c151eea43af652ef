#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/UserDefaults.h"
#include "settings/Config.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {

/// A fixture for tests of the settings files: a Sandbox, the three files the agent looks for in
/// the order it looks for them, the tests' user defaults and the sources that name them all.
class SettingsFilesTest : public ::testing::Test {
  protected:
    std::filesystem::path machineFolder() const {
        return sandbox.machineLibrary() / "Corvane" / "Quillary Agent";
    }
    std::filesystem::path machinePlist() const {
        return machineFolder() / "Corvane Quillary Agent.plist";
    }
    std::filesystem::path machineText() const {
        return machineFolder() / "Corvane Quillary Agent.txt";
    }
    std::filesystem::path userText() const {
        return sandbox.home() / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
               "Corvane Quillary Agent.txt";
    }
    std::filesystem::path defaultsFile() const {
        return sandbox.home() / "Library" / "Preferences" / "test.plist";
    }
    /// The sources of a Config over the sandbox, reading the address from `defaults`.
    ConfigSources sources(platform::UserDefaults* defaults) const {
        return ConfigSources{sandbox.machineLibrary(),
                             sandbox.home() / "Library" / "Application Support", "Quillary Agent",
                             defaults};
    }
    /// A whole XML property list around the dictionary entries `dictBody`.
    static std::string plist(std::string_view dictBody) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
               std::string(dictBody) + "</dict></plist>";
    }

    Sandbox sandbox;
};

}  // namespace quillary::testing
