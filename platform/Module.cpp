/*
 * Locates the library that contains the anchor address, takes its folder, then loads a sibling
 * file from there and looks up one symbol in it.
 */
#include "platform/Module.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace quillary::platform {

Result<void*> moduleEntry(const void* anchor, const char* fileName, const char* symbol) {
    Dl_info self{};
    if (::dladdr(anchor, &self) == 0 || self.dli_fname == nullptr)
        return std::unexpected(Error{0, fileName, "cannot tell where the agent's libraries are"});
    const auto module = std::filesystem::path(self.dli_fname).parent_path() / fileName;
    // dlopen keeps one handle per file, so a second call finds the loaded module.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle != nullptr ? ::dlsym(handle, symbol) : nullptr;
    // A failed load and a failed lookup both end here; dlerror() gives the text of whichever
    // happened last.
    if (entry == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected(Error{0, fileName, why != nullptr ? why : "no such entry"});
    }
    return entry;
}

}  // namespace quillary::platform
