#pragma once

#include "mailclient/MailClientRow.h"

namespace quillary::mailclient::evolution {

/// Evolution's row: the user's mail identities, through evolution-data-server (the store is a
/// module of its own, loaded by the script object).
extern const MailClientRow kRow;

}  // namespace quillary::mailclient::evolution
