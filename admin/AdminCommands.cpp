#include "admin/AdminCommands.h"

#include <string>

#include "admin/ConfigCheck.h"
#include "admin/ConfigReportOutput.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace quillary::admin {

int runCheckConfig(bool json, std::FILE* out) {
    const platform::Bundle bundle(platform::Bundle::locateMain());
    // No UserDefaults object: opening one may keep a copy of an unreadable file.
    const ConfigReport report = checkConfig(ConfigSources::fromPlatform(bundle.name(), nullptr),
                                            platform::UserDefaults::standardPath(bundle));
    const std::string text = json ? configReportJson(report) : configReportText(report);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return report.exitStatus();
}

}  // namespace quillary::admin
