/*
 * Implements set operations on raw permission bits and converts three such sets to and from file
 * modes and umasks. The factories split a number into three octal digits; the numeric getters mask
 * each field to its low three bits and reassemble them, and the octal getters format that result.
 * Bits above the digit thus survive in the fields, and in equality, but not in the numbers.
 */
#include "launchd/Permissions.h"

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

namespace {
// Drops bits above the octal digit, so a raw value of 12 counts as 4 and cannot spill into the
// neighbouring digit.
std::int64_t digit(PermissionBits bits) { return bits.rawValue & 7; }

// The last three octal digits of `number`, zero-padded.
std::string threeOctalDigits(std::int64_t number) {
    const auto low = static_cast<std::uint64_t>(number) & 0777;
    std::string text(3, '0');
    text[0] = static_cast<char>('0' + ((low >> 6) & 7));
    text[1] = static_cast<char>('0' + ((low >> 3) & 7));
    text[2] = static_cast<char>('0' + (low & 7));
    return text;
}
}  // namespace

std::pair<bool, PermissionBits> PermissionBits::insert(PermissionBits member) {
    const PermissionBits old = *this & member;
    // A partly held member still counts as added: inserting 6 into 4 gives true and 6.
    if (old == member) return {false, old};
    *this |= member;
    return {true, member};
}

std::optional<PermissionBits> PermissionBits::remove(PermissionBits member) {
    const PermissionBits removed = *this & member;
    if (removed.isEmpty()) return std::nullopt;
    *this -= member;
    return removed;
}

std::optional<PermissionBits> PermissionBits::update(PermissionBits member) {
    const PermissionBits old = *this & member;
    *this |= member;
    // For 4 updated with 6 the set becomes 6 and the result is 4, taken before the union.
    if (old.isEmpty()) return std::nullopt;
    return old;
}

std::string PermissionBits::text() const {
    std::string text = "---";
    if (contains(read)) text[0] = 'r';
    if (contains(write)) text[1] = 'w';
    if (contains(execute)) text[2] = 'x';
    return text;
}

template <>
std::expected<PermissionBits, LaunchError> fromPropertyList<PermissionBits>(
    const platform::PlistValue& value, std::string_view where) {
    auto raw = coding::as<std::int64_t>(value, where, "an integer");
    if (!raw) return std::unexpected(raw.error());
    return PermissionBits(*raw);
}

FilePermissions FilePermissions::fromMode(std::int64_t mode) {
    const auto low = static_cast<std::int64_t>(static_cast<std::uint64_t>(mode) & 0777);
    return FilePermissions(PermissionBits((low >> 6) & 7), PermissionBits((low >> 3) & 7),
                           PermissionBits(low & 7));
}

FilePermissions FilePermissions::fromUmask(std::int64_t umask) {
    // Umask 022 splits into 0, 2, 2 and gives 7, 5, 5; fromMode keeps each digit within 0 to 7, so
    // no subtraction goes negative.
    const FilePermissions masked = fromMode(umask);
    return FilePermissions(PermissionBits(7 - masked.user.rawValue),
                           PermissionBits(7 - masked.group.rawValue),
                           PermissionBits(7 - masked.other.rawValue));
}

std::int64_t FilePermissions::mode() const {
    return digit(user) * 64 + digit(group) * 8 + digit(other);
}

std::string FilePermissions::modeOctal() const { return threeOctalDigits(mode()); }

std::int64_t FilePermissions::umask() const {
    return (7 - digit(user)) * 64 + (7 - digit(group)) * 8 + (7 - digit(other));
}

std::string FilePermissions::umaskOctal() const { return threeOctalDigits(umask()); }

std::string FilePermissions::symbolic() const {
    return "-" + user.text() + group.text() + other.text();
}

std::string FilePermissions::description() const {
    return "Permissions u+" + user.text() + ", g+" + group.text() + ", o+" + other.text();
}

}  // namespace quillary::launchd
