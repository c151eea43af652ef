#pragma once

#include <exception>
#include <string>

namespace quillary::platform {

/// What `thrown` is, for a log entry: the exception's type and its text ("std::length_error:
/// basic_string::_M_create"), or "an exception of an unknown type". Never fails.
std::string describeThrown(std::exception_ptr thrown) noexcept;

}  // namespace quillary::platform
