#pragma once

#include <string_view>

namespace quillary::mailclient::common {

/// Whether the e-mail addresses `a` and `b` name the same mailbox as every store matches an
/// account to its identities: equal when ASCII letters are compared without case (mail clients
/// keep the address as the user typed it). Never fails.
bool sameAddress(std::string_view a, std::string_view b);

}  // namespace quillary::mailclient::common
