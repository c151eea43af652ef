#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

/// What the agent and a process-backed script object agree on. The script is started with the
/// selector as its only argument; its standard input carries the selector's arguments, each as
/// its byte count in decimal, a line feed, then exactly that many bytes; its standard output is
/// the result text. The command line never carries user data, so size and content are free.
namespace scriptwire {

/// The name of the script object in the main bundle.
inline constexpr std::string_view kScriptObjectName = "OutlookScriptObj";

/// One selector of the script object and the number of arguments it takes.
struct Selector {
    std::string_view name;
    std::size_t arity;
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

/// The twelve selectors; the arity is the number of colons in the name.
inline constexpr std::array<Selector, 12> kSelectors{{
    {kGetVersion, 0},
    {kGetDefaultAccount, 0},
    {kGetSignature, 1},
    {kCreateSignature, 2},
    {kDeleteSignature, 1},
    {kDeleteSignatures, 0},
    {kApplySignaturesFor, 1},
    {kApplyNoneSignaturesFor, 1},
    {kApplyDefaultNewSignatureFor, 1},
    {kApplyNoneDefaultNewSignatureFor, 1},
    {kApplyDefaultReplySignatureFor, 1},
    {kApplyNoneDefaultReplySignatureFor, 1},
}};

/// The selector called `name`, or nothing when there is none of that name.
std::optional<Selector> findSelector(std::string_view name);

/// The arguments framed for the script's standard input. Never fails.
std::string encodeArguments(const std::vector<std::string_view>& arguments);

/// The arguments read back from framed input; nothing when the framing is broken (a count that
/// is not plain decimal without leading zeros, a missing line feed, fewer bytes than counted).
std::optional<std::vector<std::string>> decodeArguments(std::string_view input);

}  // namespace scriptwire

}  // namespace quillary
