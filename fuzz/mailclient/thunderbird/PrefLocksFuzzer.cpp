// Arbitrary bytes as the files in which administrators lock Thunderbird's preferences: a default
// preference file, the autoconfig file it names and policies.json. Every lock read is one that
// its file gives, with the value it gives (a number Thunderbird cannot hold as a preference locks
// nothing), and a name is locked once.
//
// The input is the default preference file, then after "\0\xff" the autoconfig file (its first
// line, a comment, is skipped), then after another "\0\xff" policies.json. The first byte
// chooses: bit 0, policies.json is the administrator's rather than the installation's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/mailclient/common/FuzzFiles.h"
#include "mailclient/thunderbird/PrefLocks.h"

using namespace quillary::mailclient::thunderbird;

namespace {

std::filesystem::path scratch;

// Whether the last locking statement of `name` in `text` gives `value`.
bool locksIn(std::string_view text, const PrefLock& lock) {
    std::optional<PrefValue> last;
    for (const PrefStatement& statement : parsePrefs(text))
        if (statement.locked && statement.name == lock.name) last = statement.value;
    return last == lock.value;
}

// Whether policies.json locks `lock.name` to `lock.value`.
bool policyLocks(const nlohmann::json& policies, const PrefLock& lock) {
    if (!policies.is_object() || !policies.contains("policies")) return false;
    const auto& all = policies["policies"];
    if (!all.is_object() || !all.contains("Preferences")) return false;
    const auto& preferences = all["Preferences"];
    if (!preferences.is_object() || !preferences.contains(lock.name)) return false;
    const nlohmann::json* given = &preferences[lock.name];
    if (given->is_object()) {
        if (!given->contains("Status") || (*given)["Status"] != "locked" ||
            !given->contains("Value"))
            return false;
        given = &(*given)["Value"];
    }
    if (const auto* text = std::get_if<std::string>(&lock.value))
        return given->is_string() && given->get<std::string>() == *text;
    if (const auto* flag = std::get_if<bool>(&lock.value))
        return given->is_boolean() && given->get<bool>() == *flag;
    const std::int32_t number = std::get<std::int32_t>(lock.value);
    if (given->is_number_unsigned())
        return number >= 0 && given->get<std::uint64_t>() == static_cast<std::uint64_t>(number);
    return given->is_number_integer() && given->get<std::int64_t>() == number;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = quillary::fuzz::scratchFolder("thunderbird-locks");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool adminPolicies = (data[0] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string defaults =
        "pref(\"general.config.filename\", \"quillary.cfg\");\n"
        "pref(\"general.config.obscure_value\", 0);\n" +
        std::string(quillary::fuzz::piece(rest));
    const std::string_view autoconfig = quillary::fuzz::piece(rest);
    const std::string_view policies = quillary::fuzz::piece(rest);

    const auto install = scratch / "install";
    const auto admin = scratch / "admin";
    std::error_code error;
    std::filesystem::remove_all(install, error);
    std::filesystem::remove_all(admin, error);
    std::filesystem::create_directories(install / "defaults" / "pref");
    std::filesystem::create_directories(install / "distribution");
    std::filesystem::create_directories(admin / "policies");
    const auto defaultsFile = install / "defaults" / "pref" / "all.js";
    quillary::fuzz::writeOut(defaultsFile, defaults);
    const auto autoconfigFile = install / "quillary.cfg";
    quillary::fuzz::writeOut(autoconfigFile, autoconfig);
    const auto policiesFile = adminPolicies ? admin / "policies" / "policies.json"
                                            : install / "distribution" / "policies.json";
    quillary::fuzz::writeOut(policiesFile, policies);

    const auto locks = readPrefLocks(install, admin);
    const auto json = nlohmann::json::parse(policies, nullptr, false);
    const std::size_t firstLine = autoconfig.find('\n');
    const std::string_view body =
        firstLine == std::string_view::npos ? std::string_view() : autoconfig.substr(firstLine + 1);
    // The autoconfig file is this one, read as it stands, unless the defaults say otherwise.
    const PrefMap merged = mergePrefs({defaults});
    const auto is = [&](std::string_view name, const PrefValue& value) {
        const auto found = merged.find(name);
        return found != merged.end() && found->second == value;
    };
    const bool plainAutoconfig = is("general.config.filename", std::string("quillary.cfg")) &&
                                 is("general.config.obscure_value", std::int32_t{0});
    std::set<std::string, std::less<>> names;
    for (const PrefLock& lock : locks) {
        if (!names.insert(lock.name).second) std::abort();
        (void)lockText(lock);
        if (findLock(locks, lock.name) != &lock) std::abort();
        if (lock.where == defaultsFile.string()) {
            if (!locksIn(defaults, lock)) std::abort();
        } else if (lock.where.starts_with("lockPref in ")) {
            if (plainAutoconfig &&
                (lock.where != "lockPref in " + autoconfigFile.string() || !locksIn(body, lock)))
                std::abort();
        } else if (lock.where == policiesFile.string()) {
            if (json.is_discarded() || !policyLocks(json, lock)) std::abort();
        } else {
            std::abort();
        }
    }
    return 0;
}
