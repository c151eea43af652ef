#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "settings/Config.h"
#include "settings/SettingsEvaluation.h"

namespace quillary::admin {

/// One settings key as the agent would see it, the user's stored address included.
using SettingReport = EvaluatedSetting;

/// What the agent would make of its settings, found without writing or contacting anything.
struct ConfigReport {
    std::filesystem::path machineLibrary;
    std::string bundleName;
    std::filesystem::path userDefaultsFile;
    /// The settings file, as Config evaluates it.
    SettingsEvaluation evaluation;
    /// The evaluation's settings, with the address the user stored and the update timer's
    /// bounds applied: one per key, in settingsKeys() order.
    std::vector<SettingReport> settings;
    /// Empty when an update could run; else why it stops before contacting anything.
    std::string problem;
    /// `--strict`: findings (see clean) make the check fail.
    bool strict = false;
    /// The mail client an update would use, as MailClient and ThunderbirdProfile choose it for
    /// the user; its `problem` says why an update would fail to reach it.
    mailclient::MailClientChoice mailClient;
    /// What the client's row says of it (its report's line, details and JSON members).
    mailclient::ClientReport mailClientReport;

    /// The report of `name`, or null.
    const SettingReport* setting(std::string_view name) const;
    /// Why the file used could not be read; empty when it was read (or none exists).
    std::string readError() const;
    /// How many values of the file are not used: values that fall back to their default, lines
    /// that are not settings, and the whole file when it cannot be read.
    std::size_t ignoredValues() const;
    /// How many notes say that a setting does not act as it is written.
    std::size_t warnings() const;
    /// No unknown keys, no ignored values and no warnings.
    bool clean() const;
    /// 0 when an update could run; 3 when it could not and 1 when it would fail to reach the
    /// mail client (as `--once` ends then); with `strict`, 5 when it could run but the report is
    /// not clean.
    int exitStatus() const;
};

/// The exit status of `--check-config --strict` for settings that are not clean.
inline constexpr int kExitNotClean = 5;

/// Evaluates the settings files of `sources` as Config does (sources.userDefaults is not used),
/// reads the user's stored address from the property list `userDefaultsFile` and finds the mail
/// client for the user whose home is `home`, without logging, writing or contacting anything.
/// Never fails: problems become part of the report.
ConfigReport checkConfig(const ConfigSources& sources,
                         const std::filesystem::path& userDefaultsFile,
                         const std::filesystem::path& home);

}  // namespace quillary::admin
