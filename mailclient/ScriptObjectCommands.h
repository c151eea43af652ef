#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mailclient/MailClientStore.h"
#include "platform/Error.h"

namespace quillary::mailclient {

/// Answers one selector (or the agent's own kSignatureDigests) on `store` and returns the result
/// text (empty for the selectors that change the store, and for a signature that does not
/// exist). Fails on an unknown selector, the wrong number of arguments, or the store's own
/// failure, which then changed nothing.
platform::Result<std::string> runSelector(MailClientStore& store, std::string_view selector,
                                          std::span<const std::string_view> arguments);

/// The note by which the script object tells the agent why a selector failed. Never fails.
std::string failureNote(const platform::Error& error);

}  // namespace quillary::mailclient
