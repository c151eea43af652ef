#pragma once

#include <memory>

#include "launchd/LaunchAgent.h"

namespace quillary::launchd::samples {

/// The record's encoded dictionary.
platform::PlistValue::Dict encoded(const LaunchAgent& agent);

/// A record with every field set, each value distinct, through the typed setters; its url is set.
std::shared_ptr<LaunchAgent> fullAgent();

/// What fullAgent() encodes to, spelled out key by key.
platform::PlistValue::Dict fullDict();

}  // namespace quillary::launchd::samples
