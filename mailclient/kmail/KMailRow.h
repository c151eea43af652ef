#pragma once

#include "mailclient/MailClientRow.h"

namespace quillary::mailclient::kmail {

/// KMail's row: the user's KMail identities (the store is a module of its own, loaded by the
/// script object).
extern const MailClientRow kRow;

}  // namespace quillary::mailclient::kmail
