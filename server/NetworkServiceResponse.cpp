// Interpreting the signature server's answer.
#include <cctype>
#include <pugixml.hpp>

#include "platform/Text.h"
#include "server/NetworkService.h"
#include "settings/Log.h"

namespace quillary {

namespace {

// The character content of `node`: every text and CDATA child joined (a reader's first chunk
// alone would cut mixed content short). Nothing for a missing element or one without text.
std::optional<std::string> textOf(pugi::xml_node node) {
    if (!node) return std::nullopt;
    std::string text;
    bool any = false;
    // Looks at direct children only, so text inside nested elements is left out:
    // <Name>A<b>x</b>B</Name> gives "AB".
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
            any = true;
        }
    }
    // An element holding just an empty CDATA section counts as having no text, so callers need not
    // test for an empty string.
    if (!any || text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> textAt(const pugi::xml_document& document, const char* path) {
    return textOf(document.first_element_by_path(path));
}

// The ids are compared as exact text: "0" clears, while "00" or " 0" counts as an ordinary id and
// means change.
SignatureAction actionFor(const std::string& id, const char* what) {
    if (id == "-1") {
        log(std::string("Default ") + what + " signature id set to -1: Don't change");
        return SignatureAction::dontchange;
    }
    if (id == "0") {
        log(std::string("Default ") + what + " signature id set to 0: None");
        return SignatureAction::clear;
    }
    return SignatureAction::change;
}

}  // namespace

SignatureDescriptor NetworkService::parseResponse(std::string_view text) {
    // Parsing in place needs a text it may overwrite, so this overload pays for one copy.
    return parseResponse(std::string(text));
}

SignatureDescriptor NetworkService::parseResponse(std::string&& answer) {
    // Parsed in place, the text becomes the document's storage and is freed with it on return.
    std::string text = std::move(answer);
    // Matched literally, so an opening tag with attributes or inner spaces is not found. The raw
    // block is kept because deploymentLogDocument puts it back into its XML unescaped.
    static constexpr std::string_view kOpen = "<DeploymentInformation>";
    static constexpr std::string_view kClose = "</DeploymentInformation>";
    // Cut before parsing, which rewrites the text in place.
    std::optional<std::string> information;
    const std::size_t open = text.find(kOpen);
    const std::size_t close = text.find(kClose);
    // A closing tag before the opening one is no block at all.
    if (open != std::string::npos && close != std::string::npos && close > open)
        information = text.substr(open, close + kClose.size() - open);

    // Declared after the text so that it is destroyed first: its nodes point into that buffer,
    // which must neither change nor go away while the document is in use.
    pugi::xml_document document;
    // An element whose text is white space alone holds that text: <Identifier> </Identifier>
    // identifies a deployment.
    if (!document.load_buffer_inplace(text.data(), text.size(),
                                      pugi::parse_default | pugi::parse_ws_pcdata_single,
                                      pugi::encoding_utf8)) {
        document.reset();  // not well-formed: no element is found
    }

    const auto d = textAt(document, "Response/DeploymentData/DefaultSignature");
    const auto r = textAt(document, "Response/DeploymentData/ReplyForwardSignature");
    // Both ids are required, and nothing has been stored yet: an answer that is not well-formed
    // ends here too, leaving deployIdentifier and deployInformation as they were.
    if (!d || !r) {
        log("Error: DefaultSignature or ReplyForwardSignature missing");
        return SignatureDescriptor::empty();
    }
    const auto identifier = textAt(document, "Response/Identifier");
    if (!identifier) {
        log("Warning: There are no signatures defined for the user.");
        return SignatureDescriptor::empty();
    }
    // Stored before the templates are read, so a deployment log sent later can name this
    // deployment.
    deployIdentifier = *identifier;

    // Without a block in this answer, deployInformation keeps its earlier value.
    if (information) {
        deployInformation = std::move(*information);
    } else {
        log("Warning: no <DeploymentInformation> found in response");
    }

    const auto source = textAt(document, "Response/DeploymentInformation/DeploymentDataSource");
    const auto sourceName =
        textAt(document, "Response/DeploymentInformation/DeploymentDataSourceName");
    // These two values only feed the log; the descriptor does not depend on them.
    if (source && sourceName) {
        log("Using the deployment configuration specified for the " +
            platform::toLowerCase(*source) + " '" + *sourceName + "'.");
    } else {
        log("Warning: no <DeploymentDataSource> or <DeploymentDataSourceName> found in response");
    }

    SignatureDescriptor descriptor;
    descriptor.noSetting = false;
    // The action follows from the id alone. With an id of "7" it is change, even if no template
    // below carries that id and the signature stays unset.
    descriptor.defaultSignatureAction = actionFor(*d, "new");
    descriptor.replySignatureAction = actionFor(*r, "reply forward");

    // A missing Templates element gives a null node, whose child range is empty, so the loop is
    // skipped.
    for (pugi::xml_node tmpl :
         document.first_element_by_path("Response/DeploymentData/Templates").children("Template")) {
        std::string name = textOf(tmpl.child("Name")).value_or("");
        std::string html = textOf(tmpl.child("HTML")).value_or("");
        const auto id = textOf(tmpl.child("Id"));
        // A template without an Id matches neither default and is kept as an additional signature.
        // If both defaults are "3", the template with Id 3 sets both flags and fills both
        // signatures.
        const bool isDefault = id && *id == *d;
        const bool isReply = id && *id == *r;
        // A signature can be tens of megabytes: copied only when it fills both defaults.
        if (isDefault) {
            log("Default new signature found on server");
            log("New signature is: " + name);
            if (isReply)
                descriptor.defaultSignature = html;
            else
                descriptor.defaultSignature = std::move(html);
        }
        // Tested apart from the first case, not as its alternative, and after it: the text may be
        // moved away here because the copy for the new-message default is already made.
        if (isReply) {
            log("Default reply forward signature found on server");
            log("Reply forward signature is: " + name);
            descriptor.replySignature = std::move(html);
        }
        if (!isDefault && !isReply) {
            log("Found signature: " + name);
            // Keyed by name: of two additional templates with the same name, the later one
            // replaces the earlier, and those without a name share the empty key.
            descriptor.additionalSignatures.insert_or_assign(std::move(name), std::move(html));
        }
    }

    // Read first because the account's own setting below may defer to it. Letter case is ignored,
    // so "True" counts; a missing element or any other text means false.
    const bool global =
        platform::asciiLowerCase(
            textAt(document, "Response/ApplicationSettings/RemoveOtherSignatures").value_or("")) ==
        "true";
    log(std::string("Remove other signatures set to ") + (global ? "true" : "false") +
        " in global deployment options");

    const auto account = textAt(document, "Response/DeploymentData/RemoveOtherSignatures");
    // Comparing an empty optional with a text gives false, so a missing element falls through to
    // the last branch. The values must match exactly, letter case and spelling included.
    if (account == "RemoveOtherSignatures") {
        log("Remove other signatures for this account is: Remove all signatures not deployed");
        descriptor.removeOtherSignatures = true;
    } else if (account == "PreseveOtherSignatures") {
        log("Remove other signatures for this account is: Do not remove other signatures");
        descriptor.removeOtherSignatures = false;
    } else if (account == "UseGlobalSettings") {
        log("Remove other signatures for this account is: Use deployment options configuration");
        descriptor.removeOtherSignatures = global;
    } else {
        // A missing or unknown account value takes the global setting too, but without a log
        // entry.
        descriptor.removeOtherSignatures = global;
    }
    return descriptor;
}

}  // namespace quillary
