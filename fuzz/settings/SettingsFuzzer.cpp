// Arbitrary bytes as a settings file, in both of its syntaxes, and as the values it holds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/Text.h"
#include "settings/Config.h"

// Settings files and property lists reach megabytes (a list nested 200,000 levels deep is
// 3 MB), far above libFuzzer's own default: raise the input size unless -max_len is given.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> arguments;
    static char maxLen[] = "-max_len=4194304";
    for (int i = 0; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + (*argc > 0 ? 1 : 0), maxLen);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto value = quillary::platform::parsePropertyList(bytes))
        (void)quillary::platform::toXmlPropertyList(*value);
    if (quillary::platform::isValidUtf8(bytes)) {
        for (const auto& [key, value] : quillary::config_text::parseSettingsText(bytes)) {
            (void)quillary::config_text::parseInteger(value);
            (void)quillary::config_text::formatFloat(
                quillary::config_text::parseUpdateFrequency(value));
        }
    }
    return 0;
}
