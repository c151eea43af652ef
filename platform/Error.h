#pragma once

#include <expected>
#include <string>

namespace quillary::platform {

/// A failure in the agent's own layers (platform, settings, server, mail client bridge): a code
/// (the system's error number or a library's result code; 0 when there is none), where it
/// happened (a file, a program, a host; may be empty) and a readable text.
struct Error {
    int code = 0;
    std::string where;
    std::string message;

    /// "where: message", or the message alone when `where` is empty. Never fails.
    std::string describe() const { return where.empty() ? message : where + ": " + message; }

    /// An error for the system error number `code` (errno): its text after `what`.
    static Error fromErrno(int code, std::string where, const std::string& what);
};

/// A value or the Error that prevented it.
template <typename T>
using Result = std::expected<T, Error>;

}  // namespace quillary::platform
