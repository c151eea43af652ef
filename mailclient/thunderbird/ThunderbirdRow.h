#pragma once

#include "mailclient/MailClientRow.h"

namespace quillary::mailclient::thunderbird {

/// Thunderbird's row: the user's profile, found through profiles.ini.
extern const MailClientRow kRow;

}  // namespace quillary::mailclient::thunderbird
