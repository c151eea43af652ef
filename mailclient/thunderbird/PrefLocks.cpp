/*
 * Collects the preferences that an administrator has locked for an installation, each with its
 * value and the file that locks it. readPrefLocks() goes through three sources in a fixed order:
 * the default preference files, the autoconfig file that those may name, and one policies.json.
 * All of them feed addLock(), so the order decides which lock of a name is kept. signatureLocks()
 * narrows the result to identities' signature preferences, while lockText() and findLock() serve
 * callers that report or look up a lock.
 */
#include "mailclient/thunderbird/PrefLocks.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mailclient/thunderbird/IdentityRecord.h"
#include "platform/Files.h"

namespace quillary::mailclient::thunderbird {

namespace {

// Without general.config.obscure_value Thunderbird 153 reads the file plain (checked: a file
// shifted by 13, the value its built-in preferences name, locks nothing then).
constexpr int kDefaultObscureValue = 0;

}  // namespace

std::vector<std::filesystem::path> defaultPrefFiles(const std::filesystem::path& installFolder,
                                                    const std::filesystem::path& adminFolder) {
    std::vector<std::filesystem::path> all;
    // The installation's folder comes first and each folder is sorted on its own, so a file of the
    // administrator is read after all of the installation's, whatever its name.
    for (const auto& folder : {installFolder / "defaults" / "pref", adminFolder / "pref"}) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // A missing or unreadable folder sets the error code instead of throwing, and the loop
        // then adds nothing.
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error))
            if (entry->path().extension() == ".js") files.push_back(entry->path());
        std::sort(files.begin(), files.end());  // in name order, as Thunderbird reads them
        all.insert(all.end(), files.begin(), files.end());
    }
    return all;
}

namespace {

// Drops an earlier lock of the same name first, so the list holds each name once and the latest
// source wins.
void addLock(std::vector<PrefLock>& locks, PrefLock lock) {
    std::erase_if(locks, [&](const PrefLock& held) { return held.name == lock.name; });
    locks.push_back(std::move(lock));
}

// Gives nothing for what a preference cannot hold: fractions, null, arrays, objects and whole
// numbers outside 32 bits, such as 3000000000. The caller then adds no lock.
std::optional<PrefValue> jsonValue(const nlohmann::json& value) {
    if (value.is_boolean()) return PrefValue(value.get<bool>());
    // A number past INT64_MAX would wrap into the range if it were read as a signed one.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT32_MAX) return std::nullopt;
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
        return PrefValue(static_cast<std::int32_t>(number));
    }
    if (value.is_string()) return PrefValue(value.get<std::string>());
    return std::nullopt;
}

void addPolicyLocks(std::vector<PrefLock>& locks, const std::filesystem::path& file) {
    auto text = platform::readWholeFile(file);
    if (!text) return;
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
    // turns into "no locks".
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return;
    const auto policies = json.find("policies");
    if (policies == json.end() || !policies->is_object()) return;
    const auto preferences = policies->find("Preferences");
    if (preferences == policies->end() || !preferences->is_object()) return;
    for (const auto& [name, setting] : preferences->items()) {
        std::optional<PrefValue> value;
        if (setting.is_object()) {
            // "default", "user" and "clear" leave the user free to change it.
            const auto status = setting.find("Status");
            // An entry without a status is skipped like one that is not locked; a locked one
            // without a usable value adds nothing either.
            if (status == setting.end() || *status != "locked") continue;
            if (const auto given = setting.find("Value"); given != setting.end())
                value = jsonValue(*given);
        } else {
            value = jsonValue(setting);  // the older form locks the value it gives
        }
        if (value) addLock(locks, {name, std::move(*value), file.string()});
    }
}

}  // namespace

std::vector<PrefLock> readPrefLocks(const std::filesystem::path& installFolder,
                                    const std::filesystem::path& adminFolder) {
    std::vector<PrefLock> locks;
    std::vector<std::string> defaultTexts;
    for (const auto& file : defaultPrefFiles(installFolder, adminFolder)) {
        auto text = platform::readWholeFile(file);
        if (!text) continue;
        for (PrefStatement& statement : parsePrefs(*text))
            if (statement.locked)
                addLock(locks, {statement.name, std::move(statement.value), file.string()});
        // The whole text is kept because the autoconfig file's name can only be looked up once all
        // default files are merged, a later file overriding an earlier one. The statements own
        // their strings, so moving the text is harmless to the locks.
        defaultTexts.push_back(std::move(*text));
    }

    const PrefMap defaults = mergePrefs({defaultTexts.begin(), defaultTexts.end()});
    const auto filename = defaults.find("general.config.filename");
    if (filename != defaults.end())
        if (const auto* name = std::get_if<std::string>(&filename->second);
            name && !name->empty()) {
            const auto file = installFolder / *name;
            int obscure = kDefaultObscureValue;
            if (auto found = defaults.find("general.config.obscure_value"); found != defaults.end())
                if (const auto* value = std::get_if<std::int32_t>(&found->second)) obscure = *value;
            if (auto text = platform::readWholeFile(file)) {
                // Undoes the shift byte by byte, modulo 256: with 13, a stored "y" (121) becomes
                // "l" (108). Line ends are shifted as well, so the first line can be found only
                // after this loop.
                for (char& c : *text)
                    c = static_cast<char>(static_cast<unsigned char>(c) - obscure);
                // Thunderbird skips the first line, which must be a comment.
                const auto firstLine = text->find('\n');
                const std::string_view body = firstLine == std::string::npos
                                                  ? std::string_view()
                                                  : std::string_view(*text).substr(firstLine + 1);
                for (PrefStatement& statement : parsePrefs(body))
                    if (statement.locked)
                        addLock(locks, {statement.name, std::move(statement.value),
                                        "lockPref in " + file.string()});
            }
        }

    // Thunderbird reads the administrator's policies where that file exists, even one it cannot
    // parse, and the installation's only where it does not.
    const auto adminPolicies = adminFolder / "policies" / "policies.json";
    // If the check itself fails, exists() returns false and the installation's file is used.
    // Policies come last, so their locks replace those of the same name from preference files.
    std::error_code error;
    addPolicyLocks(locks, std::filesystem::exists(adminPolicies, error)
                              ? adminPolicies
                              : installFolder / "distribution" / "policies.json");
    return locks;
}

std::vector<PrefLock> signatureLocks(const std::filesystem::path& installFolder) {
    auto locks = readPrefLocks(installFolder);
    std::erase_if(locks, [](const PrefLock& lock) {
        constexpr std::string_view kPrefix = "mail.identity.";
        if (!lock.name.starts_with(kPrefix)) return true;
        // Finds the end of the identity key: in "mail.identity.id1.sig_file" the key starts at 14,
        // the dot is at 17, and "sig_file" is compared with kSignaturePrefs.
        const auto dot = lock.name.find('.', kPrefix.size());
        if (dot == std::string::npos) return true;
        const std::string_view pref = std::string_view(lock.name).substr(dot + 1);
        return std::find(std::begin(kSignaturePrefs), std::end(kSignaturePrefs), pref) ==
               std::end(kSignaturePrefs);
    });
    return locks;
}

std::string lockText(const PrefLock& lock) {
    return lock.name + " = " + prefValueText(lock.value) + " (" + lock.where + ")";
}

// The pointer leads into the caller's vector and holds only until that vector changes or goes
// away.
const PrefLock* findLock(const std::vector<PrefLock>& locks, std::string_view name) {
    for (const PrefLock& lock : locks)
        if (lock.name == name) return &lock;
    return nullptr;
}

// Cuts the value out of a formatted line, so its quoting and escapes are those of a preference
// file. The 3 stands for the closing ");" and the line feed, and kOpening has to match
// formatPref() exactly: for true, 21 characters less 14 and 3 leave 4.
std::string prefValueText(const PrefValue& value) {
    std::string line = formatPref("", value);  // user_pref("", VALUE);
    constexpr std::string_view kOpening = "user_pref(\"\", ";
    return line.substr(kOpening.size(), line.size() - kOpening.size() - 3);
}

}  // namespace quillary::mailclient::thunderbird
