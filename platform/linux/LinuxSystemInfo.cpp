/*
 * Answers each question from a preferred system source and falls back when that gives nothing. The
 * system text comes from the first os-release file that yields a name, then from uname(), then
 * from a fixed word.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "platform/Files.h"

namespace quillary::platform {

namespace {
std::string unquote(std::string value) {
    // The size check keeps a lone quote, which is both first and last character, from being taken
    // for a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        std::string plain;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Drops the backslash and keeps the character after it, so \" becomes "; a backslash
            // at the very end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            plain += value[i];
        }
        return plain;
    }
    return value;
}
}  // namespace

std::string prettyNameFromOsRelease(const std::string& osRelease) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(osRelease);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos || line.starts_with('#')) continue;
        fields[line.substr(0, equals)] = unquote(line.substr(equals + 1));
    }
    if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
    std::string name = fields["NAME"];
    // "Debian" and "12" give "Debian 12"; without a NAME the result is "12", with no leading
    // space.
    if (!fields["VERSION"].empty()) name += (name.empty() ? "" : " ") + fields["VERSION"];
    return name;
}

std::string LinuxSystemInfo::operatingSystemText() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto text = readWholeFile(file, 65536)) {
            if (std::string name = prettyNameFromOsRelease(*text); !name.empty()) return name;
        }
    }
    utsname system{};
    if (::uname(&system) == 0) return std::string(system.sysname) + " " + system.release;
    return "Linux";
}

std::string LinuxSystemInfo::loginName() {
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    if (const char* name = getlogin(); name != nullptr) return name;
    return {};
}

std::optional<std::string> LinuxSystemInfo::computerName() {
    char name[256] = {};
    // The last byte is held back and stays zero, so the name is terminated even if it was cut.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

}  // namespace quillary::platform
