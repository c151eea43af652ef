#pragma once

#include <optional>
#include <string>

namespace quillary {

/// The mail client's default account for the whole process; unset until the first bridge
/// construction that learns a non-empty name.
const std::optional<std::string>& defaultAccount();

/// Fills `defaultAccount` with `name` if it is still unset and `name` is not empty; returns
/// whether it did. Once set it never changes for the rest of the process.
bool setDefaultAccount(std::string name);

/// Unsets `defaultAccount`. For tests only: the running agent never forgets the account.
void resetDefaultAccountForTesting();

}  // namespace quillary
