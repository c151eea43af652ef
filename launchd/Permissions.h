#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launchd/LaunchError.h"
#include "launchd/PropertyListForm.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// A set of permission bits (one octal digit of a file mode) held in one integer. Any integer is
/// a valid raw value; the set operations act on the raw integers.
class PermissionBits {
  public:
    /// The members: read 4, write 2, execute 1.
    static const PermissionBits read;
    static const PermissionBits write;
    static const PermissionBits execute;

    std::int64_t rawValue = 0;

    /// The empty set. Never fails.
    constexpr PermissionBits() = default;
    /// The set with this raw value, taken as it is. Never fails.
    constexpr explicit PermissionBits(std::int64_t raw) : rawValue(raw) {}
    /// The union of the given members. Never fails.
    constexpr PermissionBits(std::initializer_list<PermissionBits> members) {
        for (PermissionBits member : members) rawValue |= member.rawValue;
    }

    /// Union, intersection, symmetric difference and subtraction (and-not). Never fail.
    friend constexpr PermissionBits operator|(PermissionBits a, PermissionBits b) {
        return PermissionBits(a.rawValue | b.rawValue);
    }
    friend constexpr PermissionBits operator&(PermissionBits a, PermissionBits b) {
        return PermissionBits(a.rawValue & b.rawValue);
    }
    friend constexpr PermissionBits operator^(PermissionBits a, PermissionBits b) {
        return PermissionBits(a.rawValue ^ b.rawValue);
    }
    friend constexpr PermissionBits operator-(PermissionBits a, PermissionBits b) {
        return PermissionBits(a.rawValue & ~b.rawValue);
    }
    /// The in-place forms of the four above. Never fail.
    constexpr PermissionBits& operator|=(PermissionBits other) { return *this = *this | other; }
    constexpr PermissionBits& operator&=(PermissionBits other) { return *this = *this & other; }
    constexpr PermissionBits& operator^=(PermissionBits other) { return *this = *this ^ other; }
    constexpr PermissionBits& operator-=(PermissionBits other) { return *this = *this - other; }

    /// Adds `member`; gives whether anything was added and the member as now held. Never fails.
    std::pair<bool, PermissionBits> insert(PermissionBits member);
    /// Removes `member`; gives the bits that were removed, absent when none were set. Never fails.
    std::optional<PermissionBits> remove(PermissionBits member);
    /// Adds `member`; gives the bits of it that were already set, absent when none. Never fails.
    std::optional<PermissionBits> update(PermissionBits member);

    /// Whether every bit of `member` is set. Never fails.
    constexpr bool contains(PermissionBits member) const {
        return (rawValue & member.rawValue) == member.rawValue;
    }
    /// Whether every bit set here is also set in `other`. Never fails.
    constexpr bool isSubset(PermissionBits other) const { return (*this - other).isEmpty(); }
    /// Whether every bit set in `other` is also set here. Never fails.
    constexpr bool isSuperset(PermissionBits other) const { return other.isSubset(*this); }
    /// Whether no bit is set both here and in `other`. Never fails.
    constexpr bool isDisjoint(PermissionBits other) const { return (*this & other).isEmpty(); }
    /// Whether no bit is set. Never fails.
    constexpr bool isEmpty() const { return rawValue == 0; }

    /// "r" or "-", "w" or "-", "x" or "-" for the read, write and execute bits. Never fails.
    std::string text() const;

    constexpr bool operator==(const PermissionBits&) const = default;
};

inline constexpr PermissionBits PermissionBits::read{4};
inline constexpr PermissionBits PermissionBits::write{2};
inline constexpr PermissionBits PermissionBits::execute{1};

/// The bare integer of the raw value. Never fails.
inline platform::PlistValue toPropertyList(PermissionBits bits) {
    return platform::PlistValue(bits.rawValue);
}

/// Reads a bare integer; any other value is a decoding error at `where`.
template <>
std::expected<PermissionBits, LaunchError> fromPropertyList<PermissionBits>(
    const platform::PlistValue& value, std::string_view where);

/// User, group and other permissions: the means to compute a job's "Umask" integer or to read
/// one back. Only the low three bits of each field count in the numeric forms, so they always
/// give three octal digits. Negative inputs to the factories are taken as their two's-complement
/// bit pattern (the low nine bits), as the system's mode_t would take them.
class FilePermissions {
  public:
    PermissionBits user;
    PermissionBits group;
    PermissionBits other;

    /// Permissions from the three fields. Never fails.
    constexpr FilePermissions(PermissionBits user, PermissionBits group, PermissionBits other)
        : user(user), group(group), other(other) {}

    /// The permissions of the last three octal digits of the file mode `mode`. Never fails.
    static FilePermissions fromMode(std::int64_t mode);
    /// The permissions the umask `umask` allows: each digit is 7 minus the umask's. Never fails.
    static FilePermissions fromUmask(std::int64_t umask);

    /// user × 64 + group × 8 + other. Never fails.
    std::int64_t mode() const;
    /// `mode` in octal, exactly three digits. Never fails.
    std::string modeOctal() const;
    /// (7 − user) × 64 + (7 − group) × 8 + (7 − other). Never fails.
    std::int64_t umask() const;
    /// `umask` in octal, exactly three digits. Never fails.
    std::string umaskOctal() const;
    /// "-" and the text forms of user, group and other, e.g. "-rwxr-xr-x". Never fails.
    std::string symbolic() const;
    /// "Permissions u+rwx, g+r-x, o+r-x" style text. Never fails.
    std::string description() const;

    constexpr bool operator==(const FilePermissions&) const = default;
};

}  // namespace quillary::launchd
