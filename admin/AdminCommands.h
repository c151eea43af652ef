#pragma once

#include <cstdio>

namespace quillary::admin {

/// `--check-config [--json]`: reports on the settings of this user and machine (see
/// checkConfig) to `out`. Writes nothing to the log or elsewhere and contacts nothing. Returns
/// the exit status: 0 when an update could run, 3 when it could not.
int runCheckConfig(bool json, std::FILE* out);

}  // namespace quillary::admin
