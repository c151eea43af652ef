/*
 * Renders the table of settings keys in two forms: a Markdown table for the reference page and a
 * JSON Schema for the property-list file. Both walk settingsKeys() in its order, so a key added
 * there turns up in both. MailClient is the one key whose range and pattern come from the mail
 * clients' rows instead of its own entry. withSettingsReferenceTable() puts a freshly made table
 * in place of the one in a given text, and finds the old one by the same header line the new one
 * starts with.
 */
#include "admin/SettingsReference.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "mailclient/MailClientRow.h"
#include "settings/SettingsKeys.h"

namespace quillary::admin {

namespace {

// Written at the top of the table and also searched for in existing text: once this wording
// changes, a document with the former header no longer matches and comes back unchanged. Its seven
// columns must agree with the rule line and the cells in settingsReferenceTable().
constexpr std::string_view kTableHeader =
    "| Key | Text file | Property list | Default | Range | Example | Meaning |";

std::string code(std::string_view text) { return "`" + std::string(text) + "`"; }

// An empty cell adds just " |", so {"a", ""} becomes "| a | |" and the columns still line up.
std::string row(const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const auto& cell : cells) line += cell.empty() ? " |" : " " + cell + " |";
    return line + "\n";
}

// MailClient's words are the mail clients' rows' (one client is its folder and its row).
std::string patternOf(const SettingsKey& key) {
    return key.key == ConfigKey::MailClient ? mailclient::mailClientWordsPattern()
                                            : std::string(key.pattern);
}

}  // namespace

std::string settingRange(const SettingsKey& key) {
    return key.key == ConfigKey::MailClient ? mailclient::mailClientWords()
                                            : std::string(key.range);
}

std::string settingsReferenceTable() {
    std::string table =
        std::string(kTableHeader) + "\n| --- | --- | --- | --- | --- | --- | --- |\n";
    for (const auto& key : settingsKeys())
        table += row({code(key.name), std::string(textFileType(key.kind)),
                      std::string(propertyListType(key.kind)),
                      key.defaultValue.empty() ? "empty" : code(key.defaultValue),
                      settingRange(key), code(key.example), std::string(key.meaning)});
    return table;
}

std::string withSettingsReferenceTable(std::string_view markdown) {
    // The line feed in front is part of the match, so the header must start a line that is not the
    // first of the text.
    const auto start = markdown.find("\n" + std::string(kTableHeader) + "\n");
    if (start == std::string_view::npos) return std::string(markdown);
    // The first line feed of the pair ends the old table and goes with it, as the new table brings
    // its own; the second is the empty line and stays. Without an empty line the table reaches to
    // the end of the text.
    auto end = markdown.find("\n\n", start + 1);
    end = end == std::string_view::npos ? markdown.size() : end + 1;
    return std::string(markdown.substr(0, start + 1)) + settingsReferenceTable() +
           std::string(markdown.substr(end));
}

std::string settingsSchema() {
    nlohmann::ordered_json schema;
    schema["$schema"] = "http://json-schema.org/draft-07/schema#";
    schema["$id"] = "urn:corvane:quillary-agent:settings";
    schema["title"] = "Corvane Quillary Agent settings";
    schema["description"] =
        "The keys of the agent's property-list settings file (Corvane Quillary Agent.plist). The "
        "agent reads no other keys; a value of another type is ignored and the key takes its "
        "default.";
    schema["type"] = "object";
    schema["additionalProperties"] = false;
    // The ordered JSON type keeps members as inserted, so the properties follow the key table. It
    // stores them in a vector, so adding a member to `schema` while this reference is in use could
    // leave it dangling.
    auto& properties = schema["properties"] = nlohmann::ordered_json::object();
    for (const auto& key : settingsKeys()) {
        auto& property = properties[std::string(key.name)];
        property["title"] = key.title;
        property["description"] =
            key.schemaDescription.empty() ? key.meaning : key.schemaDescription;
        property["type"] = propertyListType(key.kind);
        if (const std::string pattern = patternOf(key); !pattern.empty())
            property["pattern"] = pattern;
        switch (key.kind) {
            case SettingKind::boolean:
                // Written as a JSON boolean to match the type; any text other than "true" counts
                // as false.
                property["default"] = key.defaultValue == "true";
                break;
            case SettingKind::port:
                property["minimum"] = 1;
                property["maximum"] = 65535;
                // The key table must give a port a decimal default, as std::stoi throws on text
                // that does not start with a number.
                property["default"] = std::stoi(std::string(key.defaultValue));
                break;
            // These kinds keep their default as a string, an interval's too.
            case SettingKind::interval:
            case SettingKind::text:
            case SettingKind::address:
                property["default"] = key.defaultValue;
                break;
        }
    }
    return schema.dump(2) + "\n";
}

}  // namespace quillary::admin
