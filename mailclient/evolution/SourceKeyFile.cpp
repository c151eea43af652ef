#include "mailclient/evolution/SourceKeyFile.h"

#include <glib.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace quillary::evolution {

namespace {

// Without these flags GLib drops comments and translated keys on loading, and the next write would
// lose them from the file.
constexpr GKeyFileFlags kFlags =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

}  // namespace

void SourceKeyFile::Free::operator()(GKeyFile* file) const { g_key_file_unref(file); }

SourceKeyFile::SourceKeyFile() : file_(g_key_file_new()) {}

platform::Result<SourceKeyFile> SourceKeyFile::parse(std::string_view text) {
    SourceKeyFile keys;
    GError* error = nullptr;
    if (!g_key_file_load_from_data(keys.file_.get(), text.data(), text.size(), kFlags, &error)) {
        std::string message = std::string("is not a key file: ") + error->message;
        g_error_free(error);
        // The parser knows no file, so the place stays blank; read() puts the path in.
        return std::unexpected(platform::Error{0, "", std::move(message)});
    }
    return keys;
}

platform::Result<SourceKeyFile> SourceKeyFile::read(const std::filesystem::path& file) {
    std::error_code missing;
    // Only a file known to be missing gives an empty key file. When the check itself fails, as in
    // a folder that may not be searched, the read below is tried so that its error is reported.
    if (!std::filesystem::exists(file, missing) && !missing) return SourceKeyFile();
    auto text = platform::readWholeFile(file);
    if (!text) return std::unexpected(text.error());
    auto keys = parse(*text);
    if (!keys) return std::unexpected(platform::Error{0, file.string(), keys.error().message});
    return keys;
}

bool SourceKeyFile::hasGroup(std::string_view group) const {
    return g_key_file_has_group(file_.get(), std::string(group).c_str());
}

std::optional<std::string> SourceKeyFile::value(std::string_view group,
                                                std::string_view key) const {
    gchar* value = g_key_file_get_string(file_.get(), std::string(group).c_str(),
                                         std::string(key).c_str(), nullptr);
    // A key that is present with no text gives an empty string, which callers can tell from a
    // missing key.
    if (value == nullptr) return std::nullopt;
    std::string out(value);
    g_free(value);
    return out;
}

void SourceKeyFile::set(std::string_view group, std::string_view key, std::string_view value) {
    g_key_file_set_string(file_.get(), std::string(group).c_str(), std::string(key).c_str(),
                          std::string(value).c_str());
}

void SourceKeyFile::removeGroup(std::string_view group) {
    // Passing no error pointer makes GLib's report of a missing group go unnoticed, as intended by
    // the contract.
    g_key_file_remove_group(file_.get(), std::string(group).c_str(), nullptr);
}

std::vector<std::string> SourceKeyFile::groups() const {
    std::vector<std::string> names;
    gchar** groups = g_key_file_get_groups(file_.get(), nullptr);
    // The array ends with a null pointer, so no count is needed.
    for (gchar** group = groups; group != nullptr && *group != nullptr; ++group)
        names.emplace_back(*group);
    g_strfreev(groups);
    return names;
}

std::vector<std::string> SourceKeyFile::keys(std::string_view group) const {
    std::vector<std::string> names;
    gchar** keys = g_key_file_get_keys(file_.get(), std::string(group).c_str(), nullptr, nullptr);
    for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) names.emplace_back(*key);
    g_strfreev(keys);
    return names;
}

std::string SourceKeyFile::text() const {
    gsize length = 0;
    gchar* data = g_key_file_to_data(file_.get(), &length, nullptr);
    // Copied by length before GLib's buffer is freed.
    std::string out(data, length);
    g_free(data);
    return out;
}

platform::Result<void> SourceKeyFile::write(const std::filesystem::path& file) const {
    // The file is replaced as a whole, so a reader sees either the old text or the new one.
    return platform::writeFileAtomically(file, text());
}

}  // namespace quillary::evolution
