#include "outlook/DefaultAccount.h"

namespace quillary {

namespace {
// The agent is single-threaded: this is only touched on the main thread.
std::optional<std::string>& storage() {
    static std::optional<std::string> account;
    return account;
}
}  // namespace

const std::optional<std::string>& defaultAccount() { return storage(); }

bool setDefaultAccount(std::string name) {
    if (storage().has_value() || name.empty()) return false;
    storage() = std::move(name);
    return true;
}

void resetDefaultAccountForTesting() { storage().reset(); }

}  // namespace quillary
