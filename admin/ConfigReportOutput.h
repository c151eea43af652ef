#pragma once

#include <string>

#include "admin/ConfigCheck.h"

namespace quillary::admin {

/// The report as an administrator reads it: the files looked for, every setting with its value
/// and where it comes from, then unknown keys, lines that are not settings and whether an update
/// could run. Secret values print as "(hidden)". Never fails.
std::string configReportText(const ConfigReport& report);

/// The report as one JSON document, in the stable form docs/settings.md describes. Never fails.
std::string configReportJson(const ConfigReport& report);

}  // namespace quillary::admin
