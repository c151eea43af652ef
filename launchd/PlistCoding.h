#pragma once

// Small helpers shared by the decoders of the job record and its sub-records, and the shape of
// what they read, which lets the file readers leave everything else unread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "launchd/LaunchError.h"
#include "platform/PropertyList.h"

namespace quillary::launchd::coding {

using platform::PlistValue;

/// What a decoder reads below a value (see platform::PlistShape): the file readers build
/// nothing else, so whatever an unknown key holds (any depth, any type) is never read.
using Shape = platform::PlistShape;

/// A value read as itself: a string, boolean or integer, or a container kept empty.
const Shape& scalarShape();
/// An array or dictionary whose every element or entry is a scalar (lists and maps of text).
const Shape& scalarsShape();

/// The shapes of the job record and of its sub-records, defined beside their decoders.
const Shape& launchAgentShape();
const Shape& machServiceShape();
const Shape& resourceLimitsShape();
const Shape& startCalendarIntervalShape();
const Shape& inetdCompatibilityShape();

/// A decoding error at key path `where`: "where: what".
LaunchError decodingError(std::string_view where, std::string_view what);

/// The codec's error (its key path and reason) as a decoding error.
LaunchError decodingError(const platform::Error& error);

/// The codec's error (its key path and reason) as an encoding error.
LaunchError encodingError(const platform::Error& error);

/// An encoding error at key path `where`: "where: what".
LaunchError encodingError(std::string_view where, std::string_view what);

/// `text` in double quotes for an error text, cut after 64 bytes (at a character boundary).
std::string quoted(std::string_view text);

/// The key path of `key` inside `parent` ("parent.key", or "key" at the top).
std::string childPath(std::string_view parent, std::string_view key);

/// The name of the value's property-list type, for error texts.
std::string_view typeName(const PlistValue& value);

/// The value as a T, or a decoding error naming the expected and the found type.
template <typename T>
std::expected<T, LaunchError> as(const PlistValue& value, std::string_view where,
                                 std::string_view expected) {
    if (const T* typed = value.get<T>()) return *typed;
    return std::unexpected(decodingError(
        where, "expected " + std::string(expected) + ", found " + std::string(typeName(value))));
}

/// The value as a dictionary, or a decoding error.
std::expected<const PlistValue::Dict*, LaunchError> asDict(const PlistValue& value,
                                                           std::string_view where);

/// The entry `key` of `dict` as a T when present (absent when missing), or a decoding error.
template <typename T>
std::expected<std::optional<T>, LaunchError> optionalEntry(const PlistValue::Dict& dict,
                                                           std::string_view key,
                                                           std::string_view where,
                                                           std::string_view expected) {
    auto found = dict.find(key);
    if (found == dict.end()) return std::optional<T>();
    auto value = as<T>(found->second, childPath(where, key), expected);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

/// The entry `key` of `dict` as a T; missing or of another type is a decoding error.
template <typename T>
std::expected<T, LaunchError> requiredEntry(const PlistValue::Dict& dict, std::string_view key,
                                            std::string_view where, std::string_view expected) {
    auto found = dict.find(key);
    if (found == dict.end())
        return std::unexpected(decodingError(childPath(where, key), "required key missing"));
    return as<T>(found->second, childPath(where, key), expected);
}

/// Writes `value` under `key` when present.
template <typename T>
void putOptional(PlistValue::Dict& dict, std::string_view key, const std::optional<T>& value) {
    if (value) dict.insert_or_assign(std::string(key), PlistValue(*value));
}

}  // namespace quillary::launchd::coding
