#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mailclient/MailClientStore.h"

namespace quillary::mailclient {

/// What `--check-config` says of the mail client an update would use, filled by its row.
struct ClientReport {
    /// The report's line after "Mail client: ".
    std::string line;
    /// Lines printed indented below it whose content the JSON gives in members of its own
    /// (Evolution's identities).
    std::vector<std::string> listing;
    /// What else an administrator should see of it, one line each: printed indented below the
    /// listing, and the JSON's "notes".
    std::vector<std::string> details;
    /// The members of the JSON report's "mailClient" object besides "client", "problem",
    /// "noneFound" and "lookedIn", in order.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
};

/// The update a dry run previews, as steps a row's preview makes on its copy of the client.
struct PreviewSteps {
    /// The address the update's signatures are for.
    std::string address;
    /// Makes the update's signature changes on `store`; returns why one failed, empty when none
    /// did.
    std::function<std::string(MailClientStore& store)> update;
    /// Then "Configure default signatures" on `store`; returns why it could not, empty when it
    /// could.
    std::function<std::string(MailClientStore& store)> configure;
};

/// What `--dry-run` shows of the mail client's own settings, made by its row.
struct ClientPreview {
    /// Lines for the text, each ended by a line feed, controls escaped.
    std::string text;
    /// The dry run's JSON member named by the row's word.
    nlohmann::ordered_json json;
    /// Why the preview could not tell everything (such as a lock that keeps the defaults from
    /// being set); empty when it could.
    std::string problem;
    /// The update's own steps would fail, for the reason in `problem`.
    bool updateFails = false;
};

}  // namespace quillary::mailclient
