#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launchd/LaunchAgent.h"
#include "platform/Processes.h"

namespace quillary::launchd::samples {

/// The record's encoded dictionary.
platform::PlistValue::Dict encoded(const LaunchAgent& agent);

/// A record with every field set, each value distinct, through the typed setters; its url is set.
LaunchAgent fullAgent();

/// What fullAgent() encodes to, spelled out key by key.
platform::PlistValue::Dict fullDict();

/// The process launcher of the tests (the POSIX one), shared by all of them.
std::shared_ptr<platform::ProcessLauncher> posixLauncher();

/// Runs `script` with python3 and `arguments`; its standard output is the result's output.
/// Fails the calling test (and gives a failed result) when python3 is missing.
platform::ProcessResult runPython(const std::string& script,
                                  const std::vector<std::string>& arguments);

}  // namespace quillary::launchd::samples
