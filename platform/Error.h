#pragma once

#include <expected>
#include <string>

namespace quillary::platform {

/// Whose numbers an Error's code is: the same int means different failures in each.
enum class ErrorDomain {
    posix,     // the system's error numbers (errno)
    sqlite,    // SQLite's result codes, extended ones included
    ldap,      // the LDAP client's result codes
    resolver,  // getaddrinfo's EAI_ codes
};

/// A failure in the agent's own layers (platform, settings, server, mail client bridge): a code
/// (0 when there is none) of its domain, where it happened (a file, a program, a host; may be
/// empty) and a readable text.
struct Error {
    int code = 0;
    std::string where;
    std::string message;
    ErrorDomain domain = ErrorDomain::posix;

    /// Whether this is the failure `code` of `domain`. Never fails.
    bool is(ErrorDomain inDomain, int withCode) const {
        return domain == inDomain && code == withCode;
    }

    /// "where: message", or the message alone when `where` is empty. Never fails.
    std::string describe() const { return where.empty() ? message : where + ": " + message; }

    /// An error for the system error number `code` (errno): its text after `what`.
    static Error fromErrno(int code, std::string where, const std::string& what);
};

/// A value or the Error that prevented it.
template <typename T>
using Result = std::expected<T, Error>;

}  // namespace quillary::platform
