#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Error.h"

namespace quillary::platform {

/// One property-list value: string, boolean, integer, real, data, date, array or dictionary.
class PlistValue {
  public:
    using Array = std::vector<PlistValue>;
    using Dict = std::map<std::string, PlistValue, std::less<>>;
    using Data = std::vector<std::uint8_t>;
    /// Seconds since 2001-01-01 00:00:00 UTC, the property-list epoch.
    struct Date {
        double seconds = 0;
        bool operator==(const Date&) const = default;
    };
    using Storage = std::variant<std::string, bool, std::int64_t, double, Data, Date, Array, Dict>;

    PlistValue() : storage_(Dict{}) {}
    PlistValue(std::string value) : storage_(std::move(value)) {}
    PlistValue(const char* value) : storage_(std::string(value)) {}
    PlistValue(bool value) : storage_(value) {}
    PlistValue(std::int64_t value) : storage_(value) {}
    PlistValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
    PlistValue(double value) : storage_(value) {}
    PlistValue(Data value) : storage_(std::move(value)) {}
    PlistValue(Date value) : storage_(value) {}
    PlistValue(Array value) : storage_(std::move(value)) {}
    PlistValue(Dict value) : storage_(std::move(value)) {}

    /// The value if it holds a T, else nullptr.
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&storage_);
    }
    template <typename T>
    T* get() {
        return std::get_if<T>(&storage_);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    const Storage& storage() const { return storage_; }

    bool operator==(const PlistValue&) const = default;

  private:
    Storage storage_;
};

/// What a reader builds below a value: every element of an array or entry of a dictionary
/// (`each`), or only the named entries of a dictionary (`keys`). Whatever else a list holds (any
/// depth, any type) is never read. A container found where neither is given is kept empty: its
/// type is all a caller can ask of it there. `everything()` reads the whole list.
struct PlistShape {
    const PlistShape* each = nullptr;
    std::vector<std::pair<std::string_view, const PlistShape*>> keys;

    /// The shape of the dictionary entry `key`, or null when it is not read. Never fails.
    const PlistShape* entry(std::string_view key) const;
    /// The shape that reads every value at every depth. Never fails.
    static const PlistShape& everything();
};

/// How deeply the containers of a property list may nest (a root dictionary is one level).
inline constexpr std::size_t kMaxPropertyListNesting = 256;

/// How many values a binary property list may build, its shared objects counted at each use.
inline constexpr std::uint64_t kMaxPropertyListValues = std::uint64_t{1} << 22;

/// Parses an XML or binary property list (a leading UTF-8 byte-order mark is skipped), as
/// readXmlPropertyList and readBinaryPropertyList read it. Fails on empty, oversized (over
/// 64 MiB), too deeply nested (over kMaxPropertyListNesting), cyclic, over-expanding (over
/// kMaxPropertyListValues) or malformed input; the text names the key path of the value.
Result<PlistValue> parsePropertyList(std::string_view bytes);

/// Reads and parses a property-list file; fails when it cannot be read or parsed.
Result<PlistValue> readPropertyListFile(const std::filesystem::path& file);

/// The value as an XML property list in the platform's published format (declaration,
/// PropertyList-1.0 DOCTYPE, <plist version="1.0">), as writeXmlPropertyList writes it. Fails
/// on a value that the format cannot carry exactly (see there); the text names its key path.
Result<std::string> toXmlPropertyList(const PlistValue& value);

}  // namespace quillary::platform
