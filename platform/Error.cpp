/*
 * Joins a caller's description to the system's text for an errno value.
 */
#include "platform/Error.h"

#include <cstring>

namespace quillary::platform {

Error Error::fromErrno(int code, std::string where, const std::string& what) {
    return Error{code, std::move(where), what + ": " + std::strerror(code)};
}

}  // namespace quillary::platform
