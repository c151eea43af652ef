#include "platform/PropertyList.h"

#include "platform/BinaryPropertyList.h"
#include "platform/Files.h"
#include "platform/XmlPropertyList.h"

namespace quillary::platform {

namespace {

constexpr std::size_t kMaxPropertyListBytes = std::size_t{64} << 20;

// A reader's or the writer's error as one text: "KEY.PATH: reason".
Error withKeyPath(Error error) { return Error{0, "", error.describe()}; }

}  // namespace

const PlistShape* PlistShape::entry(std::string_view key) const {
    if (keys.empty()) return each;
    for (const auto& [name, shape] : keys)
        if (name == key) return shape;
    return nullptr;
}

const PlistShape& PlistShape::everything() {
    static const PlistShape shape{&shape, {}};
    return shape;
}

Result<PlistValue> parsePropertyList(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (bytes.empty()) return std::unexpected(Error{0, "", "empty property list"});
    if (bytes.size() > kMaxPropertyListBytes)
        return std::unexpected(Error{0, "", "property list too large"});
    auto value = isBinaryPropertyList(bytes)
                     ? readBinaryPropertyList(bytes, PlistShape::everything())
                     : readXmlPropertyList(bytes, PlistShape::everything());
    if (!value) return std::unexpected(withKeyPath(std::move(value.error())));
    return value;
}

Result<PlistValue> readPropertyListFile(const std::filesystem::path& file) {
    auto bytes = readWholeFile(file, kMaxPropertyListBytes);
    if (!bytes) return std::unexpected(bytes.error());
    auto value = parsePropertyList(*bytes);
    if (!value) return std::unexpected(Error{0, file.string(), value.error().message});
    return value;
}

Result<std::string> toXmlPropertyList(const PlistValue& value) {
    auto xml = writeXmlPropertyList(value);
    if (!xml) return std::unexpected(withKeyPath(std::move(xml.error())));
    return xml;
}

}  // namespace quillary::platform
