/*
 * Renders a finished ConfigReport either as aligned text for a terminal or as a JSON document for
 * programs. Both go through the files, the settings, the unknown keys, the ignored lines, the mail
 * client and the outcome in that order, and both use the same helpers to mask values and name
 * their sources. Text passes line by line through TextLines, which escapes controls, while the
 * JSON library does its own escaping. The report is only read, and its counts and exit status are
 * asked of it, not worked out again here.
 */
#include "admin/ConfigReportOutput.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/Text.h"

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
        // Breaks out to the final return, which also covers a value outside the enumeration.
        case SettingSource::defaultValue:
            break;
    }
    return "default";
}

// Only the user defaults are spelled differently, as the text form has a space in it.
std::string_view sourceJsonName(SettingSource source) {
    return source == SettingSource::userDefaults ? "userDefaults" : sourceName(source);
}

std::string_view fileState(const CheckedFile& file, bool used) {
    if (used) return "used";
    return file.looked ? "not found" : "not looked for";
}

// An empty secret is not masked, so the report can show that it is unset. The flag is tested first
// because std::get throws when the value is not a string; a secret setting therefore has to hold
// one.
bool hidden(const SettingReport& setting) {
    return setting.key->secret && !std::get<std::string>(setting.value).empty();
}

std::string valueText(const SettingReport& setting) {
    if (hidden(setting)) return std::string(kHidden);
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // The choice must be made at compile time: each branch compiles only for its own type,
            // and the last one, which calls empty(), is left for strings.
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

// Keeps the value's type, so a program gets a boolean or a number where the text form has words.
Json valueJson(const SettingReport& setting) {
    if (hidden(setting)) return std::string(kHidden);
    return std::visit(
        [](const auto& value) -> Json {
            using T = std::decay_t<decltype(value)>;
            // An interval that is not finite becomes null, as JSON has no number for it.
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

// Text already at or beyond the width comes back unchanged and is never cut.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The report's text, one line at a time: each line's content with its controls escaped as the
// log escapes them, so no value or key from the file can break a line or steer the terminal.
class TextLines {
  public:
    // The line's own end is added after the escaping, so a newline within the content cannot pass
    // for it.
    void add(std::string_view line) {
        platform::appendEscapedControls(out_, line);
        out_ += '\n';
    }
    // Moves the text out, so this is the last call on the object.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// Only 1 takes the singular: "1 warning", but "0 warnings".
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::string configReportText(const ConfigReport& report) {
    const SettingsEvaluation& evaluation = report.evaluation;
    TextLines out;
    out.add("Settings files, in the order the agent looks for them:");
    for (std::size_t i = 0; i < evaluation.files().size(); ++i) {
        const auto& file = evaluation.files()[i];
        // While no file is used, used() is empty and compares unequal to every index. The width of
        // 16 leaves two spaces after the longest state, "not looked for", which has 14 characters.
        out.add("  " + padded(std::string(fileState(file, evaluation.used() == i)), 16) +
                file.candidate.path.string());
    }
    if (!evaluation.used()) out.add("  none exists: every setting takes its default");
    if (const std::string error = report.readError(); !error.empty())
        out.add("  cannot read it (" + error + "): every setting takes its default");
    out.add("User defaults: " + report.userDefaultsFile.string());
    out.add("");
    out.add("Settings:");

    // Widths are measured on the escaped text, as it is printed.
    std::size_t keyWidth = 0;
    std::size_t valueWidth = 0;
    for (const auto& setting : report.settings) {
        keyWidth = std::max(keyWidth, setting.key->name.size());
        valueWidth = std::max(valueWidth, platform::escapeControls(valueText(setting)).size());
    }
    // Limits the column, so that one long value does not push the sources of all the short ones
    // far to the right.
    valueWidth = std::min<std::size_t>(valueWidth, 40);
    for (const auto& setting : report.settings) {
        out.add("  " + padded(std::string(setting.key->name), keyWidth + 2) +
                padded(platform::escapeControls(valueText(setting)), valueWidth + 2) +
                std::string(sourceName(setting.source)));
        // Present only when the file's value was not used; the row above then shows what takes its
        // place.
        if (!setting.fallback.empty()) out.add("      ignored: " + setting.fallback);
        for (const auto& note : setting.notes)
            out.add("      " + std::string(note.warning ? "warning: " : "") + note.text);
    }

    if (!evaluation.unknownKeys().empty()) {
        out.add("");
        out.add("Unknown keys (the agent does not read them):");
        for (const auto& key : evaluation.unknownKeys()) {
            std::string line = "  ";
            // A key without a known line is listed by its name alone.
            if (key.line) line += "line " + std::to_string(*key.line) + ": ";
            line += key.name;
            if (key.suggestion) line += " (did you mean " + *key.suggestion + "?)";
            out.add(line);
        }
    }
    if (!evaluation.ignoredLines().empty()) {
        out.add("");
        out.add("Lines that are not settings:");
        for (const auto& line : evaluation.ignoredLines())
            out.add("  line " + std::to_string(line.line) + ": " + line.reason);
    }
    out.add("");
    out.add("Mail client: " + report.mailClientReport.line);
    for (const std::string& line : report.mailClientReport.listing) out.add("  " + line);
    for (const std::string& detail : report.mailClientReport.details) out.add("  " + detail);
    out.add("");
    // Tests in the same order as exitStatus(), so the sentence printed agrees with the status
    // returned.
    if (!report.problem.empty()) {
        out.add("An update cannot run: " + report.problem);
    } else if (!report.mailClient.problem.empty()) {
        // The reason is the script object's own text: on a line of its own.
        out.add("An update would fail: it cannot reach the mail client:");
        out.add("  " + report.mailClient.problem);
    } else {
        out.add("An update can run.");
    }
    // Can also follow a sentence saying that an update cannot run; the exit status then stays that
    // of the graver problem. One unknown key and two warnings read "1 unknown key, 0 ignored
    // values, 2 warnings".
    if (report.strict && !report.clean())
        out.add("Strict check failed: " +
                plural(report.evaluation.unknownKeys().size(), "unknown key", "unknown keys") +
                ", " + plural(report.ignoredValues(), "ignored value", "ignored values") + ", " +
                plural(report.warnings(), "warning", "warnings") + ".");
    return out.take();
}

// The fields appear in the order they are assigned here. One without a value is written as null or
// as an empty list instead of being left out, so a reader can count on its presence.
std::string configReportJson(const ConfigReport& report) {
    const SettingsEvaluation& evaluation = report.evaluation;
    Json json;
    // The layout's version: it changes only when a field changes its meaning.
    json["format"] = 1;
    json["machineLibrary"] = report.machineLibrary.string();
    json["bundleName"] = report.bundleName;
    // Has to start as an array: an untouched Json value would print as null, not [], when nothing
    // is added. The other lists here start the same way.
    Json files = Json::array();
    for (std::size_t i = 0; i < evaluation.files().size(); ++i) {
        const auto& file = evaluation.files()[i];
        const std::string_view state = evaluation.used() == i ? "used"
                                       : file.looked          ? "notFound"
                                                              : "notLookedFor";
        files.push_back({{"path", file.candidate.path.string()},
                         {"format", file.candidate.propertyList ? "propertyList" : "text"},
                         {"state", state}});
    }
    json["files"] = std::move(files);
    // The index is dereferenced only in the branch where it exists.
    json["used"] = evaluation.used()
                       ? Json(evaluation.files()[*evaluation.used()].candidate.path.string())
                       : Json(nullptr);
    const std::string readError = report.readError();
    json["readError"] = readError.empty() ? Json(nullptr) : Json(readError);
    json["userDefaults"] = report.userDefaultsFile.string();

    Json settings = Json::object();
    for (const auto& setting : report.settings) {
        Json entry;
        entry["value"] = valueJson(setting);
        entry["source"] = sourceJsonName(setting.source);
        entry["raw"] = setting.raw ? Json(*setting.raw) : Json(nullptr);
        entry["fallback"] = setting.fallback.empty() ? Json(nullptr) : Json(setting.fallback);
        Json notes = Json::array();
        Json warnings = Json::array();
        for (const auto& note : setting.notes) {
            notes.push_back(note.text);
            // A warning appears in both lists, so `notes` is complete on its own and `warnings` is
            // a part of it.
            if (note.warning) warnings.push_back(note.text);
        }
        entry["notes"] = std::move(notes);
        entry["warnings"] = std::move(warnings);
        settings[std::string(setting.key->name)] = std::move(entry);
    }
    json["settings"] = std::move(settings);

    Json unknown = Json::array();
    for (const auto& key : evaluation.unknownKeys())
        unknown.push_back({{"key", key.name},
                           {"line", key.line ? Json(*key.line) : Json(nullptr)},
                           {"suggestion", key.suggestion ? Json(*key.suggestion) : Json(nullptr)}});
    json["unknownKeys"] = std::move(unknown);
    Json ignored = Json::array();
    for (const auto& line : evaluation.ignoredLines())
        ignored.push_back({{"line", line.line}, {"reason", line.reason}});
    json["ignoredLines"] = std::move(ignored);
    const mailclient::MailClientChoice& choice = report.mailClient;
    Json client = {{"client", choice.row->word}};
    // The client's own members are merged in before the common ones below, which therefore win if
    // a name occurs twice.
    for (const auto& [key, value] : report.mailClientReport.json.items()) client[key] = value;
    client["problem"] = choice.problem.empty() ? Json(nullptr) : Json(choice.problem);
    client["noneFound"] = choice.noneFound;
    Json lookedIn = Json::array();
    for (const auto& place : choice.lookedIn) lookedIn.push_back(place.string());
    client["lookedIn"] = std::move(lookedIn);
    client["notes"] = report.mailClientReport.details;
    json["mailClient"] = std::move(client);
    // Speaks only of the settings. When the mail client cannot be reached this can be true while
    // `exitStatus` is 1, and the reason is in the client's own `problem`.
    json["updateCanRun"] = report.problem.empty();
    json["problem"] = report.problem.empty() ? Json(nullptr) : Json(report.problem);
    json["clean"] = report.clean();
    json["strict"] = report.strict;
    json["exitStatus"] = report.exitStatus();
    // Invalid UTF-8 (a property list's string cannot hold it, a text file is checked) is replaced
    // rather than thrown about.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quillary::admin
