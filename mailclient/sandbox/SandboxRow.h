#pragma once

#include "mailclient/MailClientRow.h"

namespace quillary::mailclient::sandbox {

/// The sandbox store's row: the SQLite file that stands in for a mail client, with the Outlook
/// texts of the bridge it stands in for.
extern const MailClientRow kRow;

}  // namespace quillary::mailclient::sandbox
