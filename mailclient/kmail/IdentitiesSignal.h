#pragma once

#include "platform/Error.h"

namespace quillary::mailclient::kmail {

/// How a change of the identities file was told to the session.
enum class Announced {
    sent,  // the signal went out on the session bus
    noBus  // the session has no bus: programs that run see the change at their next start
};

/// Emits org.kde.pim.IdentityManager.identitiesChanged on the session bus (the bus of
/// $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; never one launched for the asking), on
/// which every running KMail and Akonadi agent reloads its identities. Fails when there is a bus
/// that cannot be reached or refuses the signal.
platform::Result<Announced> announceIdentitiesChanged();

}  // namespace quillary::mailclient::kmail
