#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Processes.h"

namespace quillary {

/// What the agent and a process-backed script object agree on. The command line never carries
/// user data, so size and content are free; every text travels framed: its byte count in decimal
/// (no leading zeros), a line feed, then exactly that many bytes.
///
/// One call: the script is started with the selector as its only argument; its standard input
/// carries the selector's arguments, framed one after another; its standard output is the result
/// text; exit status 0 is success, and each line on its standard error is a note for the log.
///
/// Served: the script is started with "--serve" and answers requests until its standard input
/// ends. A request is framed as a whole, and holds the selector and its arguments, each framed.
/// A reply is framed as a whole too, and holds the status ("0" success, "1" failure), the result
/// text and the notes, one line each, every one framed.
namespace scriptwire {

/// The name of the script object in the main bundle.
inline constexpr std::string_view kScriptObjectName = "OutlookScriptObj";

/// One selector of the script object, the number of arguments it takes, and whether it only
/// reads (changes nothing in the mail client).
struct Selector {
    std::string_view name;
    std::size_t arity;
    bool readOnly;
};

inline constexpr std::string_view kGetVersion = "getVersion";
inline constexpr std::string_view kGetDefaultAccount = "getDefaultAccount";
inline constexpr std::string_view kGetSignature = "getSignature:";
inline constexpr std::string_view kCreateSignature = "createSignature:content:";
inline constexpr std::string_view kDeleteSignature = "deleteSignature:";
inline constexpr std::string_view kDeleteSignatures = "deleteSignatures";
inline constexpr std::string_view kApplySignaturesFor = "applySignaturesFor:";
inline constexpr std::string_view kApplyNoneSignaturesFor = "applyNoneSignaturesFor:";
inline constexpr std::string_view kApplyDefaultNewSignatureFor = "applyDefaultNewSignatureFor:";
inline constexpr std::string_view kApplyNoneDefaultNewSignatureFor =
    "applyNoneDefaultNewSignatureFor:";
inline constexpr std::string_view kApplyDefaultReplySignatureFor = "applyDefaultReplySignatureFor:";
inline constexpr std::string_view kApplyNoneDefaultReplySignatureFor =
    "applyNoneDefaultReplySignatureFor:";

/// The twelve selectors; the arity is the number of colons in the name. Only the read-only ones
/// may reach the mail client from a dry run.
inline constexpr std::array<Selector, 12> kSelectors{{
    {kGetVersion, 0, true},
    {kGetDefaultAccount, 0, true},
    {kGetSignature, 1, true},
    {kCreateSignature, 2, false},
    {kDeleteSignature, 1, false},
    {kDeleteSignatures, 0, false},
    {kApplySignaturesFor, 1, false},
    {kApplyNoneSignaturesFor, 1, false},
    {kApplyDefaultNewSignatureFor, 1, false},
    {kApplyNoneDefaultNewSignatureFor, 1, false},
    {kApplyDefaultReplySignatureFor, 1, false},
    {kApplyNoneDefaultReplySignatureFor, 1, false},
}};

/// The agent's own request, beside the twelve selectors and read-only like getVersion: what the
/// store holds now, as the name and the digest (mailclient/SignatureDigest.h) of each signature,
/// framed one after another, so that the agent need not send a content the store already holds.
/// A store that cannot tell answers none.
inline constexpr std::string_view kSignatureDigests = "signatureDigests";

/// The agent's own request for many creations at once: its arguments are name and content, pair
/// after pair, each created as createSignature:content: does, in one change of the store. The
/// result is, framed one after another, the status ("0" or "1") and the notes (lines joined by
/// line feeds, empty for none) of each signature in order; notes the store gives for the whole
/// batch are the reply's own. A script object that does not know it answers with a failure, and
/// the agent then sends createSignature:content: for each.
inline constexpr std::string_view kCreateSignatures = "createSignatures";

/// The selector called `name`, or nothing when there is none of that name.
std::optional<Selector> findSelector(std::string_view name);

/// The option that starts a script object that serves many calls.
inline constexpr std::string_view kServeOption = "--serve";

/// The arguments framed one after another, as one call reads them. Never fails.
std::string encodeArguments(std::span<const std::string_view> arguments);

/// The texts read back from framed input, as views into `input`; nothing when the framing is
/// broken (a count that is not plain decimal without leading zeros, a missing line feed, fewer
/// bytes than counted).
std::optional<std::vector<std::string_view>> decodeArguments(std::string_view input);

/// A served request for `selector` with `arguments`, as pieces to write one after another: the
/// frame lines go into `frames` (which must outlive the pieces), the arguments are not copied.
/// Never fails.
std::vector<std::string_view> frameRequest(std::string_view selector,
                                           std::span<const std::string_view> arguments,
                                           std::string& frames);

/// The byte count a frame's length line gives (the line without its line feed); nothing when it
/// is not plain decimal without leading zeros, or longer than 19 digits.
std::optional<std::size_t> parseFrameLength(std::string_view line);

/// The frame head at the start of `received`: its length line, or that more bytes are needed
/// (no line feed yet within the longest length line), or that it is broken. Never fails.
platform::Framer::Head readFrameHead(std::string_view received);

/// The framing above for the platform's process channel, by readFrameHead. Never fails.
const platform::Framer& framer();

/// One served reply, as the agent reads it.
struct Reply {
    bool success = false;
    std::string_view result;
    std::vector<std::string_view> notes;
};

/// A served reply framed as a whole. Never fails.
std::string encodeReply(bool success, std::string_view result, std::span<const std::string> notes);

/// The reply held by `payload` (a reply without its outer frame line); nothing when it is not
/// one (broken framing, fewer than two texts, a status other than "0" or "1").
std::optional<Reply> decodeReply(std::string_view payload);

}  // namespace scriptwire

}  // namespace quillary
