#include "admin/ConfigReportOutput.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quillary::admin {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kHidden = "(hidden)";

std::string_view sourceName(SettingSource source) {
    switch (source) {
        case SettingSource::file:
            return "file";
        case SettingSource::userDefaults:
            return "user defaults";
        case SettingSource::defaultValue:
            break;
    }
    return "default";
}

std::string_view sourceJsonName(SettingSource source) {
    return source == SettingSource::userDefaults ? "userDefaults" : sourceName(source);
}

std::string_view fileState(const CheckedFile& file, bool used) {
    if (used) return "used";
    return file.looked ? "not found" : "not looked for";
}

bool hidden(const SettingReport& setting) {
    return setting.key->secret && !std::get<std::string>(setting.value).empty();
}

std::string valueText(const SettingReport& setting) {
    if (hidden(setting)) return std::string(kHidden);
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>)
                return value ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int32_t>)
                return std::to_string(value);
            else if constexpr (std::is_same_v<T, float>)
                return config_text::formatFloat(value) + " minutes";
            else
                return value.empty() ? "(empty)" : value;
        },
        setting.value);
}

Json valueJson(const SettingReport& setting) {
    if (hidden(setting)) return std::string(kHidden);
    return std::visit(
        [](const auto& value) -> Json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, float>) {
                // The shortest decimal form, so 0.1 minutes reads 0.1 and not 0.100000001.
                if (!std::isfinite(value)) return nullptr;
                return std::stod(config_text::formatFloat(value));
            } else {
                return value;
            }
        },
        setting.value);
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string configReportText(const ConfigReport& report) {
    std::string out = "Settings files, in the order the agent looks for them:\n";
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        const auto& file = report.files[i];
        out += "  " + padded(std::string(fileState(file, report.used == i)), 16) +
               file.candidate.path.string() + "\n";
    }
    if (!report.used) out += "  none exists: every setting takes its default\n";
    if (!report.readError.empty())
        out += "  cannot read it (" + report.readError + "): every setting takes its default\n";
    out += "User defaults: " + report.userDefaultsFile.string() + "\n\nSettings:\n";

    std::size_t keyWidth = 0;
    std::size_t valueWidth = 0;
    for (const auto& setting : report.settings) {
        keyWidth = std::max(keyWidth, setting.key->name.size());
        valueWidth = std::max(valueWidth, valueText(setting).size());
    }
    valueWidth = std::min<std::size_t>(valueWidth, 40);
    for (const auto& setting : report.settings) {
        out += "  " + padded(std::string(setting.key->name), keyWidth + 2) +
               padded(valueText(setting), valueWidth + 2) +
               std::string(sourceName(setting.source)) + "\n";
        if (!setting.fallback.empty()) out += "      ignored: " + setting.fallback + "\n";
        for (const auto& note : setting.notes) out += "      " + note + "\n";
    }

    if (!report.unknownKeys.empty()) {
        out += "\nUnknown keys (the agent does not read them):\n";
        for (const auto& key : report.unknownKeys) {
            out += "  ";
            if (key.line) out += "line " + std::to_string(*key.line) + ": ";
            out += key.name;
            if (key.suggestion) out += " (did you mean " + *key.suggestion + "?)";
            out += "\n";
        }
    }
    if (!report.ignoredLines.empty()) {
        out += "\nLines that are not settings:\n";
        for (const auto& line : report.ignoredLines)
            out += "  line " + std::to_string(line.line) + ": " + line.reason + "\n";
    }
    out += report.problem.empty() ? "\nAn update can run.\n"
                                  : "\nAn update cannot run: " + report.problem + "\n";
    return out;
}

std::string configReportJson(const ConfigReport& report) {
    Json json;
    json["machineLibrary"] = report.machineLibrary.string();
    json["bundleName"] = report.bundleName;
    Json files = Json::array();
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        const auto& file = report.files[i];
        const std::string_view state = report.used == i ? "used"
                                       : file.looked    ? "notFound"
                                                        : "notLookedFor";
        files.push_back({{"path", file.candidate.path.string()},
                         {"format", file.candidate.propertyList ? "propertyList" : "text"},
                         {"state", state}});
    }
    json["files"] = std::move(files);
    json["used"] =
        report.used ? Json(report.files[*report.used].candidate.path.string()) : Json(nullptr);
    json["readError"] = report.readError.empty() ? Json(nullptr) : Json(report.readError);
    json["userDefaults"] = report.userDefaultsFile.string();

    Json settings = Json::object();
    for (const auto& setting : report.settings) {
        Json entry;
        entry["value"] = valueJson(setting);
        entry["source"] = sourceJsonName(setting.source);
        entry["raw"] = setting.raw ? Json(*setting.raw) : Json(nullptr);
        entry["fallback"] = setting.fallback.empty() ? Json(nullptr) : Json(setting.fallback);
        entry["notes"] = setting.notes;
        settings[std::string(setting.key->name)] = std::move(entry);
    }
    json["settings"] = std::move(settings);

    Json unknown = Json::array();
    for (const auto& key : report.unknownKeys)
        unknown.push_back({{"key", key.name},
                           {"line", key.line ? Json(*key.line) : Json(nullptr)},
                           {"suggestion", key.suggestion ? Json(*key.suggestion) : Json(nullptr)}});
    json["unknownKeys"] = std::move(unknown);
    Json ignored = Json::array();
    for (const auto& line : report.ignoredLines)
        ignored.push_back({{"line", line.line}, {"reason", line.reason}});
    json["ignoredLines"] = std::move(ignored);
    json["updateCanRun"] = report.problem.empty();
    json["problem"] = report.problem.empty() ? Json(nullptr) : Json(report.problem);
    json["exitStatus"] = report.exitStatus();
    // Invalid UTF-8 (a property list's string cannot hold it, a text file is checked) is replaced
    // rather than thrown about.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quillary::admin
