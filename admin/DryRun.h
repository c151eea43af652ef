#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/PreviewMailClient.h"
#include "agent/SignatureUpdate.h"
#include "mailclient/ClientReport.h"
#include "mailclient/MailClientRow.h"
#include "platform/DesktopUi.h"
#include "platform/MainQueue.h"
#include "platform/Processes.h"

namespace quillary::admin {

/// What `--dry-run` found: how the update would end and what it would do to the mail client.
struct DryRunPlan {
    /// What one of the two default signatures would become.
    struct Default {
        std::string name;  // the fixed name it is kept under
        SignatureAction action = SignatureAction::undefined;
        PreviewMailClient::Plan plan = PreviewMailClient::Plan::leave;
    };
    /// What an assigned additional signature would become: its plan, or refused (a template
    /// under one of the defaults' names, which an update does not write).
    struct Signature {
        std::string name;
        std::optional<PreviewMailClient::Plan> plan;  // nothing: refused
    };

    UpdateResult result;
    std::string refusal;    // why the mail client would not tell its default account
    bool assigned = false;  // the server answered with signatures for the address
    bool removesAll = false;
    Default newMessages;
    Default replies;
    std::vector<Signature> signatures;      // in the order the update writes them
    std::vector<std::string> removeStored;  // names an earlier update created, now unassigned
    /// What the mail client's row shows of its own settings (a Thunderbird profile: the
    /// identities' preferences it would change); nothing when it shows none.
    std::optional<mailclient::ClientPreview> client;
    /// The client's row, whose word names the preview in the JSON.
    const mailclient::MailClientRow* clientRow = nullptr;
    /// The update itself would set the default signatures
    /// (ConfigureDefaultSignaturesAutomatically).
    bool configuresDefaults = false;

    /// Whether the update would fail setting the defaults in the mail client (a lock).
    bool defaultsFail() const { return configuresDefaults && client && !client->problem.empty(); }
    /// The mail client would refuse the update's own changes (a lock on a signature it shows).
    bool updateFails() const { return client && client->updateFails; }
    /// The update would fail at the mail client: its own changes, or the defaults it sets.
    bool fails() const { return defaultsFail() || updateFails(); }
};

/// The plan of an update that ended with `result` on `preview`, the server having answered
/// with `answer` (nothing when it did not answer or assigned nothing). Reads the mail client's
/// present signatures through the preview's read selectors. Never fails.
DryRunPlan makeDryRunPlan(const UpdateResult& result,
                          const std::optional<SignatureDescriptor>& answer,
                          PreviewMailClient& preview);

/// The plan as people read it (docs/admin.md shows an example). Never fails.
std::string dryRunText(const DryRunPlan& plan);

/// The plan as one JSON document in the stable form docs/admin.md describes. Never fails.
std::string dryRunJson(const DryRunPlan& plan);

/// The running parts a dry run's update works on, composed by the desktop backend that runs it
/// (desktop/ composes them as it does for the agent).
struct DryRunEngine {
    platform::MainQueue& queue;
    platform::DesktopUi& ui;  // the failure alert
    platform::ProcessLauncher& processes;
    std::function<void()> run;   // runs the main loop until quit() is called
    std::function<void()> quit;  // ends run()
};

/// `--dry-run [--json]`: runs the update of this user up to the mail client on `engine` and
/// prints what it would do to `out`. It asks the server but writes nothing to the mail client
/// (read selectors only), the user defaults or the log, and sends no deployment log. Returns the
/// exit status `--once` would end with.
int runDryRun(const DryRunEngine& engine, bool json, std::FILE* out);

}  // namespace quillary::admin
