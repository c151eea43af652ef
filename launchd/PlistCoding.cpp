/*
 * Supplies what the record decoders share: the two generic shapes, error construction and
 * dictionary access. Both error kinds go through one builder, which keeps the key path in the
 * error and also prefixes it to the text; a type mismatch gets the found type's name from a
 * visitor over the value's storage.
 */
#include "launchd/PlistCoding.h"

#include "platform/Text.h"

namespace quillary::launchd::coding {

// Returns a function-local static because other shapes store its address, which must stay valid.
const Shape& scalarShape() {
    static const Shape shape;
    return shape;
}

const Shape& scalarsShape() {
    static const Shape shape{&scalarShape(), {}};
    return shape;
}

namespace {
LaunchError codingError(LaunchError::Kind kind, std::string_view where, std::string_view what) {
    LaunchError error;
    error.kind = kind;
    error.where = std::string(where);
    // At the top level the path is empty, and the text is then the bare reason without a leading
    // colon.
    error.message =
        where.empty() ? std::string(what) : std::string(where) + ": " + std::string(what);
    return error;
}
}  // namespace

LaunchError decodingError(std::string_view where, std::string_view what) {
    return codingError(LaunchError::Kind::decoding, where, what);
}

LaunchError encodingError(std::string_view where, std::string_view what) {
    return codingError(LaunchError::Kind::encoding, where, what);
}

LaunchError decodingError(const platform::Error& error) {
    return decodingError(error.where, error.message);
}

LaunchError encodingError(const platform::Error& error) {
    return encodingError(error.where, error.message);
}

std::string quoted(std::string_view text) { return platform::quotedExcerpt(text); }

std::string childPath(std::string_view parent, std::string_view key) {
    if (parent.empty()) return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

// The overload is picked by the stored alternative; a new alternative that converts to no
// parameter here fails to compile.
std::string_view typeName(const PlistValue& value) {
    struct Visitor {
        std::string_view operator()(const std::string&) const { return "a string"; }
        std::string_view operator()(bool) const { return "a boolean"; }
        std::string_view operator()(std::int64_t) const { return "an integer"; }
        std::string_view operator()(double) const { return "a real"; }
        std::string_view operator()(const PlistValue::Data&) const { return "data"; }
        std::string_view operator()(const PlistValue::Date&) const { return "a date"; }
        std::string_view operator()(const PlistValue::Array&) const { return "an array"; }
        std::string_view operator()(const PlistValue::Dict&) const { return "a dictionary"; }
    };
    return std::visit(Visitor{}, value.storage());
}

std::expected<const PlistValue::Dict*, LaunchError> asDict(const PlistValue& value,
                                                           std::string_view where) {
    // The pointer refers into `value` and is not a copy, so `value` must outlive its use.
    if (const auto* dict = value.get<PlistValue::Dict>()) return dict;
    return std::unexpected(
        decodingError(where, "expected a dictionary, found " + std::string(typeName(value))));
}

}  // namespace quillary::launchd::coding
