#include "agent/SignatureUpdate.h"

#include <algorithm>

#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "platform/DesktopUi.h"
#include "platform/UserDefaults.h"
#include "server/NetworkService.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

namespace {

// The two default signatures, for new messages and for replies and forwards, are handled alike;
// these are the only differences between them.
struct DefaultSignatureRow {
    SignatureAction SignatureDescriptor::*action;
    std::optional<std::string> SignatureDescriptor::*content;
    std::string_view name;  // the fixed name the default is kept under
    const char* changeEntry;
    const char* clearEntry;
    const char* keepEntry;
    bool (OutlookHandler::*needsUpdate)(std::string_view);
    bool (OutlookHandler::*create)(std::string_view);
    void (OutlookHandler::*remove)();
};

constexpr DefaultSignatureRow kDefaultSignatures[] = {
    {&SignatureDescriptor::defaultSignatureAction, &SignatureDescriptor::defaultSignature,
     OutlookHandler::kNewEmailSignatureName,
     "Default new email signature will be updated if needed", "Default new email signature: <None>",
     "Default new email signature: <Do Not Change>", &OutlookHandler::newSignatureNeedsUpdate,
     &OutlookHandler::createDefaultNewSignature, &OutlookHandler::deleteDefaultNewSignature},
    {&SignatureDescriptor::replySignatureAction, &SignatureDescriptor::replySignature,
     OutlookHandler::kReplyEmailSignatureName,
     "Default reply forward email signature will be updated if needed",
     "Default reply forward email signature: <None>",
     "Default reply forward email signature: <Do Not Change>",
     &OutlookHandler::replySignatureNeedsUpdate, &OutlookHandler::createDefaultReplySignature,
     &OutlookHandler::deleteDefaultReplySignature},
};

}  // namespace

int exitStatus(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::success:
            return 0;
        case UpdateOutcome::nothingAssigned:
            return 2;
        case UpdateOutcome::unusableConfiguration:
            return 3;
        case UpdateOutcome::failure:
        case UpdateOutcome::refused:
            break;
    }
    return 1;
}

SignatureUpdate::SignatureUpdate(Services services, Host& host, UpdateTrigger trigger,
                                 EndHandler onEnd)
    : services_(std::move(services)), host_(host), onEnd_(std::move(onEnd)) {
    result_.trigger = trigger;
}

SignatureUpdate::~SignatureUpdate() = default;

void SignatureUpdate::start() {
    started_ = std::chrono::steady_clock::now();
    startLogCapture();
    log("Update signatures started");
    Config& settings = services_.config;
    if (settings.SignatureServerAddress().empty() && !settings.SignatureServerAutodetect()) {
        const std::string message =
            "Missing SignatureServerAddress configuration. Unable to update signatures.";
        log(message);
        showUpdateError(message);
        end(UpdateOutcome::unusableConfiguration);
        return;
    }

    network_ = services_.makeNetworkService();
    host_.setLoading(true);
    outlook_ = std::make_unique<OutlookHandler>(services_.scripts);

    std::string& address = result_.address;
    if (settings.isUserEmailAddressEditable() && settings.UserEmailAddress().empty()) {
        address = defaultAccount().value_or("");
        log("Update signatures: using default account: " + address);
        log("Update signatures: Fetching signature");
    } else {
        address = settings.UserEmailAddress();
        log("Using fixed email address: " + address);
    }

    if (address.empty()) {
        log("Error: Update signatures: no email account available");
        sendDeploymentLog(false);
        endLogCapture();
        host_.setLoading(false);
        showUpdateError("No email account available");
        end(UpdateOutcome::failure);
        return;
    }

    // The completion comes in a main-queue task of its own, never inside this call.
    network_->requestSignatures(address, [this](std::optional<SignatureDescriptor> descriptor) {
        handleSignatureResponse(std::move(descriptor));
    });
    if (network_->tcpClient) {
        result_.server = network_->tcpClient->address();
        result_.port = network_->tcpClient->port();
    }
}

void SignatureUpdate::handleSignatureResponse(std::optional<SignatureDescriptor> descriptor) {
    if (!descriptor) {
        log("Error Update signatures: Fetching signature failed");
        sendDeploymentLog(false);
        endLogCapture();
        showUpdateError("Fetching signature failed");
        host_.setLoading(false);
        end(UpdateOutcome::failure);
        return;
    }
    log("Update signatures: Fetching signature succeeded");
    if (descriptor->noSetting) {
        endLogCapture();
        host_.setLoading(false);
        showUpdateError("No Outlook signatures are assigned to your email address " +
                        result_.address + ".");
        end(UpdateOutcome::nothingAssigned);
        return;
    }

    const SignatureDescriptor& answer = host_.prepareApplyDialog(std::move(*descriptor));
    if (answer.removeOtherSignatures) {
        outlook_->deleteSignatures();
        result_.removedAll = true;
    }
    bool defaultWritten = false;
    bool success = writeDefaultSignatures(answer, defaultWritten);
    std::vector<std::string> kept = removeUnassignedSignatures(answer);
    success = createAdditionalSignatures(answer, std::move(kept)) && success;
    report(success, defaultWritten);
}

bool SignatureUpdate::writeDefaultSignatures(const SignatureDescriptor& descriptor,
                                             bool& defaultWritten) {
    bool success = true;
    OutlookHandler& outlook = *outlook_;
    for (const DefaultSignatureRow& row : kDefaultSignatures) {
        switch (descriptor.*row.action) {
            case SignatureAction::undefined:
                break;
            case SignatureAction::change: {
                log(row.changeEntry);
                const auto& content = descriptor.*row.content;
                if (!content || content->empty()) break;
                if (!(outlook.*row.needsUpdate)(*content)) {
                    result_.unchanged.emplace_back(row.name);
                    break;
                }
                const bool written = (outlook.*row.create)(*content);
                if (written) result_.created.emplace_back(row.name);
                success = written && success;
                defaultWritten = true;
                break;
            }
            case SignatureAction::clear:
                log(row.clearEntry);
                (outlook.*row.remove)();
                result_.removed.emplace_back(row.name);
                break;
            case SignatureAction::dontchange:
                log(row.keepEntry);
                break;
        }
    }
    return success;
}

std::vector<std::string> SignatureUpdate::removeUnassignedSignatures(
    const SignatureDescriptor& descriptor) {
    // Names created by an earlier update and no longer assigned: only a list of text counts.
    std::vector<std::string> kept;
    auto stored = services_.userDefaults.objectForKey("additionalSignatures");
    if (!stored) return kept;
    const auto* names = stored->get<platform::PlistValue::Array>();
    if (!names || !std::all_of(names->begin(), names->end(),
                               [](const auto& name) { return name.template is<std::string>(); }))
        return kept;
    for (const auto& name : *names) {
        const auto& text = *name.get<std::string>();
        // Only an earlier fault can have recorded a default's name: deleting it would delete
        // the default signature.
        if (OutlookHandler::isDefaultSignatureName(text)) continue;
        if (descriptor.additionalSignatures.contains(text)) {
            kept.push_back(text);
            continue;
        }
        outlook_->deleteSignature(text);
        result_.removed.push_back(text);
    }
    return kept;
}

bool SignatureUpdate::createAdditionalSignatures(const SignatureDescriptor& descriptor,
                                                 std::vector<std::string> recorded) {
    bool success = true;
    std::vector<std::string> created;
    for (const auto& [name, content] : descriptor.additionalSignatures) {
        // It would replace that default, and a later update would delete it as unassigned.
        if (OutlookHandler::isDefaultSignatureName(name)) {
            log("Error: cannot create signature " + name +
                ": the name is kept for a default signature");
            success = false;
            continue;
        }
        if (!outlook_->createSignature(name, content)) {
            success = false;
            continue;
        }
        created.push_back(name);
        result_.created.push_back(name);
        // Recorded at once, beside the earlier names still in the mail client, so an agent that
        // ends in the middle of the update leaves nothing that no later update removes.
        if (std::find(recorded.begin(), recorded.end(), name) == recorded.end()) {
            recorded.push_back(name);
            services_.userDefaults.setStringList("additionalSignatures", recorded);
        }
    }
    services_.userDefaults.setStringList("additionalSignatures", created);
    return success;
}

void SignatureUpdate::report(bool success, bool defaultWritten) {
    if (success) {
        if (defaultWritten || manual()) {
            log("Update signatures: Create signatures succeeded");
            host_.showApplyDialog();
        }
    } else {
        showUpdateError("Signature creation failed");
    }
    sendDeploymentLog(success);
    endLogCapture();
    host_.setLoading(false);
    end(success ? UpdateOutcome::success : UpdateOutcome::failure);
}

void SignatureUpdate::sendDeploymentLog(bool success) {
    if (services_.sendsDeploymentLog) network_->sendDeploymentLog(success, capturedLog());
}

void SignatureUpdate::end(UpdateOutcome outcome) {
    result_.outcome = outcome;
    result_.duration = std::chrono::steady_clock::now() - started_;
    // The owner may destroy this update here: nothing of it is touched afterwards.
    if (auto onEnd = std::move(onEnd_)) onEnd(*this);
}

void SignatureUpdate::showUpdateError(const std::string& message) {
    if (services_.config.SuppressErrorMessages() && !manual()) return;
    services_.ui.runModalAlert(platform::Alert{"Update signatures failed", message, {"OK"}});
}

}  // namespace quillary
