#include "server/DirectoryLookup.h"

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <mutex>

namespace quillary {

namespace {

using QueryEntry = void (*)(const DirectoryQuery*, platform::Result<std::vector<DirectoryEntry>>*);

// The LDAP module beside this library, loaded on the first lookup and kept for the process.
platform::Result<QueryEntry> loadModule() {
    static std::once_flag once;
    static platform::Result<QueryEntry> loaded = nullptr;
    std::call_once(once, [] {
        Dl_info self{};
        if (::dladdr(reinterpret_cast<const void*>(&runDirectoryQuery), &self) == 0 ||
            self.dli_fname == nullptr) {
            loaded = std::unexpected(platform::Error{
                0, "ldap_initialize", "cannot tell where the agent's libraries are"});
            return;
        }
        const auto module =
            std::filesystem::path(self.dli_fname).parent_path() / QUILLARY_DIRECTORY_MODULE;
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = handle != nullptr ? ::dlsym(handle, "quillary_directory_query") : nullptr;
        if (entry == nullptr) {
            loaded = std::unexpected(platform::Error{
                0, "ldap_initialize", std::string("cannot load the LDAP client: ") + ::dlerror()});
            return;
        }
        loaded = reinterpret_cast<QueryEntry>(entry);
    });
    return loaded;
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
        if (name.size() != attribute.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(name[i])) ==
                   std::tolower(static_cast<unsigned char>(attribute[i]));
        }
        if (same) {
            if (values.size() == 1) return values.front();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace quillary
