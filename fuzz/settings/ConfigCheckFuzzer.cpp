// Arbitrary bytes as the machine's settings file, a property list or a text file (the first
// byte chooses), read as the agent reads it (Config) and as `--check-config` reports it, in
// both of the report's forms. The report's values must be the ones the agent uses, and its
// JSON form must be JSON.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "admin/ConfigCheck.h"
#include "admin/ConfigReportOutput.h"
#include "platform/TemporaryDirectory.h"
#include "settings/Config.h"
#include "settings/Log.h"
#include "settings/SettingsKeys.h"

namespace {
struct Scratch {
    Scratch() : folder("quillary-fuzz-config-") {
        quillary::setLogFilePath("/dev/null");
        // Config also tells of a file it cannot read on standard output; libFuzzer reports on
        // standard error.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) __builtin_trap();
    }
    quillary::platform::TemporaryDirectory folder;  // removed at exit
};

template <typename T>
void expect(const quillary::admin::ConfigReport& report, std::string_view name, const T& value) {
    const auto* setting = report.setting(name);
    if (setting == nullptr) __builtin_trap();
    const T* reported = std::get_if<T>(&setting->value);
    if (reported == nullptr || *reported != value) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillary;
    static Scratch scratch;
    if (size < 1 || scratch.folder.path().empty()) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ConfigSources sources{scratch.folder.path() / "machine", scratch.folder.path() / "user",
                                "Quillary Agent", nullptr};
    const auto candidates = settingsFileCandidates(sources);
    std::error_code error;
    for (const auto& candidate : candidates) std::filesystem::remove(candidate.path, error);
    const auto& file = candidates[data[0] % 2 == 0 ? 0 : 1].path;
    std::filesystem::create_directories(file.parent_path(), error);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    const Config config(sources);
    config.logSettings();
    const auto report =
        admin::checkConfig(sources, scratch.folder.path() / "no-user-defaults.plist",
                           scratch.folder.path() / "no-home");
    expect(report, "SignatureServerAddress", config.get<ConfigKey::SignatureServerAddress>());
    expect(report, "SignatureServerPort", config.get<ConfigKey::SignatureServerPort>());
    expect(report, "SignatureServerAutodetect", config.get<ConfigKey::SignatureServerAutodetect>());
    expect(report, "ShowExitMenu", config.get<ConfigKey::ShowExitMenu>());
    expect(report, "SuppressErrorMessages", config.get<ConfigKey::SuppressErrorMessages>());
    expect(report, "MailClient", config.get<ConfigKey::MailClient>());
    // A NaN interval is no interval in both.
    const auto* interval = report.setting("UpdateFrequency");
    const float* minutes = interval ? std::get_if<float>(&interval->value) : nullptr;
    if (!minutes ||
        (*minutes != config.get<ConfigKey::UpdateFrequency>() &&
         !(std::isnan(*minutes) && std::isnan(config.get<ConfigKey::UpdateFrequency>()))))
        __builtin_trap();
    (void)admin::configReportText(report);
    if (!nlohmann::json::accept(admin::configReportJson(report))) __builtin_trap();
    return 0;
}
