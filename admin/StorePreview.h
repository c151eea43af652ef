#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientRow.h"
#include "server/SignatureDescriptor.h"

namespace quillary::admin {

/// The update's signature changes, in order (nothing: deleted).
using SignatureWrites = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// The steps a mail client's preview makes on its copy of the client: the update (every
/// signature removed first when `removesAll`, then `writes`) and "Configure default signatures"
/// for `address` by the two actions, both through the bridge as the agent sends them, so that
/// the copy changes as the client would. `client` names the client in the bridge's entries,
/// which go to the usual log. Never fails: each step returns why it could not.
mailclient::PreviewSteps storePreviewSteps(const mailclient::MailClientRow& client, bool removesAll,
                                           SignatureWrites writes, SignatureAction newAction,
                                           SignatureAction replyAction, std::string address);

}  // namespace quillary::admin
