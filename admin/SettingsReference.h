#pragma once

#include <string>
#include <string_view>

namespace quillary {
struct SettingsKey;
}

namespace quillary::admin {

/// The range of `key` as the reference lists it: the key table's, except MailClient's, which are
/// the words of the mail clients' rows. Never fails.
std::string settingRange(const SettingsKey& key);

/// docs/settings.md's key table as the key table makes it: the header, its rule and one row per
/// key, each line ending in a line feed. Never fails.
std::string settingsReferenceTable();

/// `markdown` (docs/settings.md) with its key table, from the line "| Key | Text file | ..." to
/// the first empty line, replaced by settingsReferenceTable(). Unchanged when it has none.
std::string withSettingsReferenceTable(std::string_view markdown);

/// docs/settings.schema.json as the key table makes it: a JSON Schema of the property-list keys,
/// with a title, description, type and default per key. Never fails.
std::string settingsSchema();

}  // namespace quillary::admin
