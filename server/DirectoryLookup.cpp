#include "server/DirectoryLookup.h"

#include <cctype>
#include <filesystem>

#include "platform/Module.h"
#include "platform/Text.h"

namespace quillary {

namespace {

using QueryEntry = void (*)(const DirectoryQuery*, platform::Result<std::vector<DirectoryEntry>>*);

// The LDAP module beside this library, loaded on the first lookup and kept for the process.
platform::Result<QueryEntry> loadModule() {
    auto entry = platform::moduleEntry(reinterpret_cast<const void*>(&runDirectoryQuery),
                                       QUILLARY_DIRECTORY_MODULE, "quillary_directory_query");
    if (!entry)
        return std::unexpected(platform::Error{
            0, "ldap_initialize", "cannot load the LDAP client: " + entry.error().message});
    // Nothing checks this cast: QueryEntry must keep the exact parameters of
    // quillary_directory_query in LdapDirectory.cpp.
    return reinterpret_cast<QueryEntry>(*entry);
}

}  // namespace

platform::Result<std::vector<DirectoryEntry>> runDirectoryQuery(const DirectoryQuery& query) {
    auto entry = loadModule();
    if (!entry) return std::unexpected(entry.error());
    platform::Result<std::vector<DirectoryEntry>> result;
    (*entry)(&query, &result);
    return result;
}

std::optional<std::string> pickSingleValue(const std::vector<DirectoryEntry>& entries,
                                           const std::string& attribute) {
    if (entries.empty()) return std::nullopt;
    const auto& attributes = entries.front().attributes;
    // Attribute names come back in the server's spelling; compare without letter case.
    for (const auto& [name, values] : attributes) {
        if (platform::equalsIgnoringAsciiCase(name, attribute)) {
            if (values.size() == 1) return values.front();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace quillary
