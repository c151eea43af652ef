#include "platform/UserDefaults.h"

#include <ctime>
#include <system_error>

#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace quillary::platform {

UserDefaults::UserDefaults(std::filesystem::path file, WarningSink warn)
    : file_(std::move(file)), warn_(std::move(warn)) {}

std::filesystem::path UserDefaults::standardPath(const Bundle& bundle) {
    std::string identifier = bundle.identifier();
    // The identifier names a file: keep it to one plain path component.
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
        identifier == "..")
        identifier = "com.corvane.quillary.agent";
    return userLibraryDirectory() / "Preferences" / (identifier + ".plist");
}

void UserDefaults::warn(const std::string& message) const {
    if (warn_) warn_(message);
}

void UserDefaults::load() {
    if (loaded_) return;
    loaded_ = true;
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return;
    auto value = readPropertyListFile(file_);
    if (value) {
        if (auto* dict = value->get<PlistValue::Dict>()) {
            values_ = std::move(*dict);
            return;
        }
    }
    const std::string reason = value ? "its root is not a dictionary" : value.error().message;
    // Keep the unreadable file before a later write replaces it.
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::filesystem::path copy = file_;
    copy += std::string(".unreadable-") + stamp;
    std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
        warn("Warning: user defaults " + file_.string() + " could not be read (" + reason +
             ") and no copy could be kept (" + error.message() + "); starting empty");
    } else {
        warn("Warning: user defaults " + file_.string() + " could not be read (" + reason +
             "); kept a copy as " + copy.string() + " and starting empty");
    }
}

bool UserDefaults::save() {
    auto xml = toXmlPropertyList(PlistValue(values_));
    if (!xml) {
        warn("Warning: user defaults could not be encoded: " + xml.error().message);
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    auto written = writeFileAtomically(file_, *xml);
    if (!written) {
        warn("Warning: user defaults could not be written: " + written.error().describe());
        return false;
    }
    return true;
}

std::optional<PlistValue> UserDefaults::objectForKey(std::string_view key) {
    load();
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) {
    load();
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    if (const auto* text = found->second.get<std::string>()) return *text;
    return std::nullopt;
}

bool UserDefaults::setObject(std::string_view key, PlistValue value) {
    load();
    values_.insert_or_assign(std::string(key), std::move(value));
    return save();
}

bool UserDefaults::setString(std::string_view key, std::string value) {
    return setObject(key, PlistValue(std::move(value)));
}

bool UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& values) {
    PlistValue::Array array;
    array.reserve(values.size());
    for (const auto& value : values) array.emplace_back(value);
    return setObject(key, PlistValue(std::move(array)));
}

}  // namespace quillary::platform
