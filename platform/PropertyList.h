#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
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

/// How deeply the containers of a property list may nest (a root dictionary is one level).
inline constexpr std::size_t kMaxPropertyListNesting = 256;

/// Parses an XML or binary property list (a leading UTF-8 byte-order mark is skipped).
/// Fails on empty, oversized (over 64 MiB), too deeply nested (over kMaxPropertyListNesting)
/// or malformed input. Reals parse in the C locale.
Result<PlistValue> parsePropertyList(std::string_view bytes);

/// Reads and parses a property-list file; fails when it cannot be read or parsed.
Result<PlistValue> readPropertyListFile(const std::filesystem::path& file);

/// The value as an XML property list in the platform's published format (declaration,
/// PropertyList-1.0 DOCTYPE, <plist version="1.0">). Fails when it nests deeper than
/// kMaxPropertyListNesting or libplist cannot encode it.
Result<std::string> toXmlPropertyList(const PlistValue& value);

}  // namespace quillary::platform
