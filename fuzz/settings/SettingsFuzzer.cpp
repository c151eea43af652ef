// Arbitrary bytes as a settings file, in both of its syntaxes, and as the values it holds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/PropertyList.h"
#include "platform/Text.h"
#include "settings/Config.h"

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
