/*
 * Runs a signature update against a mail client that only records writes, then reports what it
 * would have done. runDryRun points the log and the user defaults at a scratch folder, drives a
 * SignatureUpdate to its end and passes its result, the server's answer and the recording to
 * makeDryRunPlan. It then adds the mail client's own preview and whether the update sets the
 * defaults. Both must be in the plan before it is rendered, because DryRunPlan::fails() depends on
 * them. The text and JSON renderers read nothing but the finished plan, so both forms tell the
 * same story.
 */
#include "admin/DryRun.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "admin/StorePreview.h"
#include "admin/UpdateStatus.h"
#include "outlook/BundleScriptObjectProvider.h"
#include "outlook/OutlookHandler.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TemporaryDirectory.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "server/NetworkService.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary::admin {

namespace {

using Plan = PreviewMailClient::Plan;
using Json = nlohmann::ordered_json;

// These words appear in the text and in the JSON, so changing one changes the stable JSON form.
// `leave` breaks out to the last return, which also gives the function a value after the switch.
std::string planName(Plan plan) {
    switch (plan) {
        case Plan::create:
            return "create";
        case Plan::change:
            return "change";
        case Plan::remove:
            return "remove";
        case Plan::leave:
            break;
    }
    return "leave";
}

// Nothing means that the update did not write the name, or that it was empty both before and
// after, since changes() drops such names. Callers turn this into `leave`.
std::optional<Plan> planOf(const std::vector<PreviewMailClient::Change>& changes,
                           std::string_view name) {
    for (const auto& change : changes)
        if (change.name == name) return change.plan;
    return std::nullopt;
}

// The plan says what would happen and the action says what the server asked for. Both are shown
// because `leave` alone does not tell a signature that already matches from one the server sets no
// value for.
std::string defaultLine(std::string_view label, const DryRunPlan::Default& entry) {
    std::string line = std::string(label) + " (" + entry.name + "): ";
    line += entry.plan == Plan::leave ? "leave as it is" : planName(entry.plan);
    if (entry.action == SignatureAction::dontchange) line += " (the server says do not change)";
    if (entry.action == SignatureAction::undefined) line += " (the server sets none)";
    return line + "\n";
}

// Picks the sentence from the outcome first, and for a failure from the most specific cause the
// plan still shows.
std::string verdict(const DryRunPlan& plan) {
    const UpdateResult& result = plan.result;
    switch (result.outcome) {
        case UpdateOutcome::success:
            // The recorded update can succeed while the real mail client would refuse it, so the
            // client's preview is asked before success is reported. Both predicates hold only when
            // `client` has a value, which is why it can be dereferenced here.
            if (plan.updateFails())
                return "An update would fail: " + platform::escapeControls(plan.client->problem);
            if (plan.defaultsFail())
                return "An update would fail: the default signatures cannot be configured: " +
                       platform::escapeControls(plan.client->problem);
            return "An update would succeed.";
        case UpdateOutcome::nothingAssigned:
            return "Nothing is assigned to " + platform::escapeControls(result.address) +
                   ": an update would change nothing.";
        case UpdateOutcome::unusableConfiguration:
            return "An update cannot run: SignatureServerAddress is empty and "
                   "SignatureServerAutodetect is off.";
        case UpdateOutcome::refused:
        case UpdateOutcome::failure:
            break;
    }
    // The order matters: a refusal explains why the address is empty, so it comes before the plain
    // missing address. A missing answer is blamed only once there was an address to ask for, and
    // the last sentence covers what remains.
    if (result.address.empty() && !plan.refusal.empty())
        return "An update would fail: No email account available: the mail client refused (" +
               platform::escapeControls(plan.refusal) + ").";
    if (result.address.empty())
        return "An update would fail: there is no e-mail address to ask for.";
    if (!plan.assigned) return "An update would fail: the signature server gave no answer.";
    return "An update would fail: not every assigned signature can be written.";
}

// What the update shows through the shell: nothing.
class PreviewHost final : public SignatureUpdate::Host {
  public:
    void setLoading(bool) override {}
    void prepareApplyDialog(const SignatureDescriptor&, const std::string&) override {}
    void showApplyDialog() override {}
};

}  // namespace

// Must run after the update has ended, since it compares everything the preview recorded with what
// the mail client holds now.
DryRunPlan makeDryRunPlan(const UpdateResult& result,
                          const std::optional<SignatureDescriptor>& answer,
                          PreviewMailClient& preview) {
    DryRunPlan plan;
    plan.result = result;
    plan.refusal = preview.refusal();
    plan.assigned = answer && !answer->noSetting;
    plan.newMessages.name = OutlookHandler::kNewEmailSignatureName;
    plan.replies.name = OutlookHandler::kReplyEmailSignatureName;
    // Without assigned signatures the two defaults keep their fixed names and `leave`, the lists
    // stay empty and the mail client is not read.
    if (!plan.assigned) return plan;

    // Taken once and used for the defaults, the assigned signatures and the removals, because each
    // call reads every touched signature from the mail client again.
    const auto changes = preview.changes();
    plan.removesAll = preview.removesAll();
    for (auto* entry : {&plan.newMessages, &plan.replies}) {
        entry->action = entry == &plan.newMessages ? answer->defaultSignatureAction
                                                   : answer->replySignatureAction;
        // A default that is not written stays as it is (also one that already matches).
        entry->plan = planOf(changes, entry->name).value_or(Plan::leave);
    }
    for (const auto& [name, content] : answer->additionalSignatures) {
        // An empty plan marks a refused name. It must stay distinct from `leave`, which means that
        // the signature is accepted but needs no change.
        if (OutlookHandler::isDefaultSignatureName(name)) {
            plan.signatures.push_back({name, std::nullopt});
            continue;
        }
        plan.signatures.push_back({name, planOf(changes, name).value_or(Plan::leave)});
    }
    // Keeps the removals that no other part of the plan shows. If A and B would both be removed
    // and B is assigned with empty content, B is already listed as "remove" among the signatures
    // and only A is added here. Signatures that go only through "remove all" are not listed by
    // name; `removesAll` stands for them.
    for (const auto& change : changes)
        if (change.plan == Plan::remove && !OutlookHandler::isDefaultSignatureName(change.name) &&
            !answer->additionalSignatures.contains(change.name))
            plan.removeStored.push_back(change.name);
    return plan;
}

std::string dryRunText(const DryRunPlan& plan) {
    const UpdateResult& result = plan.result;
    std::string out = "Dry run";
    // Names and addresses come from the server and the settings: none may drive the terminal or
    // start a plan line of its own.
    using platform::escapeControls;
    if (!result.address.empty()) out += " for " + escapeControls(result.address);
    if (!result.server.empty())
        out += " via " + escapeControls(result.server) + ":" + std::to_string(result.port);
    out +=
        ": nothing was written to the mail client or the user defaults, and no deployment log "
        "was sent.\n";
    // Without an assignment these sections would list defaults and signatures nobody decided on,
    // so only the heading, the client's preview and the verdict are printed.
    if (plan.assigned) {
        out += std::string("Remove all other signatures first: ") +
               (plan.removesAll ? "yes" : "no") + "\n";
        out += defaultLine("Default for new messages", plan.newMessages);
        out += defaultLine("Default for replies and forwards", plan.replies);
        out += "Signatures:\n";
        if (plan.signatures.empty()) out += "  none assigned\n";
        for (const auto& signature : plan.signatures) {
            const std::string word = signature.plan ? planName(*signature.plan) : "refuse";
            // Pads the word to eight columns: "leave" gets three spaces and "create" two. The cap
            // at 7 keeps at least one space and stops the unsigned subtraction from wrapping if a
            // longer word is added.
            out += "  " + word + std::string(8 - std::min<std::size_t>(word.size(), 7), ' ') +
                   escapeControls(signature.name);
            if (!signature.plan) out += " (a default signature's name)";
            out += "\n";
        }
        out += "Stored names to remove:";
        out += plan.removeStored.empty() ? " none\n" : "\n";
        for (const auto& name : plan.removeStored) out += "  " + escapeControls(name) + "\n";
    }
    // Added as it is, because it holds several lines. Whoever builds a client's preview has to
    // escape the controls in its names.
    if (plan.client) out += plan.client->text;
    return out + verdict(plan) + "\n";
}

// The ordered JSON type keeps members in the order they are set here. Strings go in unescaped,
// since dump() escapes control characters itself.
std::string dryRunJson(const DryRunPlan& plan) {
    const UpdateResult& result = plan.result;
    Json json;
    // The layout's version: it changes only when a field changes its meaning.
    json["format"] = 1;
    // A failure in the client's preview overrides the update's own outcome here and in the exit
    // status, so the two members cannot contradict each other.
    json["result"] = outcomeName(plan.fails() ? UpdateOutcome::failure : result.outcome);
    json["exitStatus"] = plan.fails() ? exitStatus(UpdateOutcome::failure) : result.exitStatus();
    json["address"] = result.address;
    json["refusal"] = plan.refusal.empty() ? Json(nullptr) : Json(plan.refusal);
    json["server"] = result.server;
    // The port means nothing without a server, so it is 0 then.
    json["port"] = result.server.empty() ? 0 : result.port;
    json["assigned"] = plan.assigned;
    json["removeAllOthers"] = plan.removesAll;
    if (plan.assigned) {
        auto entry = [](const DryRunPlan::Default& value) {
            return Json{{"name", value.name},
                        {"action", toString(value.action)},
                        {"plan", planName(value.plan)}};
        };
        json["defaults"] = {{"new", entry(plan.newMessages)}, {"reply", entry(plan.replies)}};
    } else {
        // Null tells "nothing was assigned" from defaults that are assigned and left alone.
        json["defaults"] = nullptr;
    }
    Json signatures = Json::array();
    for (const auto& signature : plan.signatures)
        signatures.push_back(
            {{"name", signature.name},
             {"plan", signature.plan ? planName(*signature.plan) : std::string("refuse")}});
    json["signatures"] = std::move(signatures);
    json["removeStored"] = plan.removeStored;
    // Each client that previews has its member, null unless it is the one previewed.
    for (const mailclient::MailClientRow* row : mailclient::mailClientRows())
        if (row->preview != nullptr)
            json[std::string(row->word)] =
                plan.client && plan.clientRow == row ? plan.client->json : Json(nullptr);
    // With the `replace` handler, bytes that are not valid UTF-8 become the replacement character.
    // The default handler would throw, and names from a server or a mail client can hold such
    // bytes.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

int runDryRun(const DryRunEngine& engine, bool json, std::FILE* out) {
    // Scratch space for what the update must not leave behind: its log and its user defaults.
    const platform::TemporaryDirectory scratch("quillary-dry-run-");
    // An empty path means the folder could not be made. The run stops before the update starts, as
    // the log and the defaults would have nowhere else to go. `scratch` is declared first so that
    // it outlives everything below that uses its files.
    if (scratch.path().empty()) {
        std::fputs("quillary-agent: cannot make a scratch folder for the dry run\n", stderr);
        return exitStatus(UpdateOutcome::failure);
    }
    // The update's entries would tell of signatures written; they go to the scratch folder.
    setLogFilePath(scratch.path() / "dry-run.log");
    const platform::Bundle bundle(platform::Bundle::locateMain());
    // The update rewrites the list of the signatures it created: it gets a copy to rewrite.
    const auto defaultsFile = scratch.path() / "defaults.plist";
    // The overload with an error code does not throw, so a user who has no defaults file yet still
    // gets a dry run, only without a copy to start from.
    std::error_code error;
    std::filesystem::copy_file(platform::UserDefaults::standardPath(bundle), defaultsFile, error);
    platform::UserDefaults defaults(defaultsFile, [](const std::string& warning) { log(warning); });
    Config config(ConfigSources::fromPlatform(bundle.name(), &defaults));

    // The chooser is given a function that returns `config`, not a copy of it, so `config` has to
    // live as long as `scripts`.
    BundleScriptObjectProvider scripts(
        bundle, engine.processes, BundleScriptObjectProvider::kDefaultTimeout,
        BundleScriptObjectProvider::chooseBySettings([&]() -> const Config& { return config; }));
    // The update gets this wrapper instead of `scripts`; its reads reach the mail client and its
    // writes end in memory.
    PreviewMailClient preview(scripts);
    PreviewHost host;
    bool ended = false;
    SignatureUpdate update(
        SignatureUpdate::Services{
            config, defaults, engine.ui, preview,
            [&] { return std::make_unique<NetworkService>(engine.queue, config, bundle); }, false},
        host, UpdateTrigger::menu, [&](SignatureUpdate&) {
            ended = true;
            engine.quit();
        });
    update.start();
    // The update may end inside start(), when its callback has already called quit(). Entering the
    // main loop after that could wait for an end that has already come.
    if (!ended) engine.run();
    UpdateResult result = update.result();
    if (!ended) result.outcome = UpdateOutcome::failure;  // a signal ended it first

    DryRunPlan plan = makeDryRunPlan(result, update.answer(), preview);
    const auto choice = mailclient::MailClientChoice::resolve(
        config.get<ConfigKey::MailClient>(), config.get<ConfigKey::ThunderbirdProfile>(),
        platform::homeDirectory());
    // The client's preview needs signatures to apply, a client that could be determined and a row
    // that offers a preview. When one is missing, `client` stays empty and cannot make the plan
    // fail.
    if (plan.assigned && choice.problem.empty() && choice.row->preview != nullptr) {
        plan.clientRow = choice.row;
        plan.client = choice.row->preview(
            choice, scratch.path(),
            storePreviewSteps(*choice.row, plan.removesAll, preview.writes(),
                              plan.newMessages.action, plan.replies.action, result.address));
    }
    // The preview notes a selector here only when the update tried to apply default signatures, so
    // a non-empty list shows that it configures them itself. defaultsFail() needs this, so it is
    // set before the plan is rendered.
    plan.configuresDefaults = !preview.withheld().empty();
    const std::string text = json ? dryRunJson(plan) : dryRunText(plan);
    std::fwrite(text.data(), 1, text.size(), out);
    // Flushed so that the report is out before the messages below go to stderr.
    std::fflush(out);
    // What went wrong is in the entries the user's log did not get.
    if (result.outcome != UpdateOutcome::success) {
        // Read while `scratch` still exists. A log that cannot be read counts as empty and adds no
        // messages.
        const std::string log =
            platform::readWholeFile(scratch.path() / "dry-run.log").value_or(std::string());
        for (const std::string_view message : entryMessages(log))
            if (message.starts_with("Error") || message.starts_with("Warning"))
                std::fprintf(stderr, "quillary-agent: %.*s\n", int(message.size()), message.data());
    }
    // The client's failure wins here too: an update that ends in success on a locked profile still
    // returns the failure status.
    return plan.fails() ? exitStatus(UpdateOutcome::failure) : result.exitStatus();
}

}  // namespace quillary::admin
