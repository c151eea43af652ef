// Arbitrary bytes as what the script object reads: its framed arguments on standard input, and
// its mail store file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "outlook/ScriptObjectWire.h"
#include "tools/scriptobject/MailStore.h"

namespace {
const std::filesystem::path& storeFile() {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("quillary-fuzz-store-" + std::to_string(::getpid()) + ".plist");
    return file;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto arguments = quillary::scriptwire::decodeArguments(bytes)) {
        std::vector<std::string_view> views(arguments->begin(), arguments->end());
        // What decodes must encode back to the very same bytes.
        if (quillary::scriptwire::encodeArguments(views) != bytes) std::abort();
    }

    {
        std::ofstream out(storeFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (auto store = quillary::scriptobject::MailStore::open(storeFile())) {
        (void)store->version();
        (void)store->defaultAccount();
        for (const auto& [name, content] : store->signatures()) (void)store->signature(name);
        (void)store->defaultsFor(store->defaultAccount());
    }
    return 0;
}
