// Arbitrary bytes as Evolution's source files, as the store reads and rewrites them without a
// session bus: an identity pointed at a signature reads back pointed at it, a signature renamed
// reads back renamed with its content, every other key and line stays byte for byte, and a file
// that is no key file is left exactly as it was.
//
// The input is an identity's source file, then after "\0\xff" a signature's source file (none
// when empty), then after another "\0\xff" the signature's new display name; its content is the
// identity's file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/mailclient/common/FuzzFiles.h"
#include "fuzz/mailclient/common/IniLines.h"
#include "mailclient/common/IniFile.h"
#include "mailclient/evolution/SourceFolder.h"
#include "platform/Files.h"

namespace evolution = quillary::mailclient::evolution;
using quillary::mailclient::common::IniFile;
using namespace quillary::fuzz;

namespace {

constexpr auto kKeyFile = IniFile::Dialect::keyFile;
std::filesystem::path scratch;

// Whether every line that differs between the texts is an entry of one of `keys`, or blank
// (a group made anew follows a blank line).
bool onlyLinesOfDiffer(std::string_view before, std::string_view after,
                       const std::vector<std::string_view>& keys) {
    return onlyAllowedLinesDiffer(before, after, [&](const std::string& line) {
        return trimmed(line).empty() ||
               std::find(keys.begin(), keys.end(), keyOf(line)) != keys.end();
    });
}

// Whether every value of the file's groups and keys is the same in both, but for `skip` (the
// keys an edit sets).
bool othersUnchanged(std::string_view text, const IniFile& a, const IniFile& b,
                     const std::vector<std::string_view>& skip) {
    const auto keys = keysOf(text, 48);
    const auto groups = a.groups();
    for (std::size_t g = 0; g < groups.size() && g < 48; ++g)
        for (const std::string& key : keys)
            if (std::find(skip.begin(), skip.end(), key) == skip.end() &&
                a.value(groups[g], key) != b.value(groups[g], key))
                return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Evolution's settings as a process of its own keeps them: in memory, nothing installed.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    scratch = quillary::fuzz::scratchFolder("evolution");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view identity = piece(rest);
    const std::string_view signature = piece(rest);
    const std::string displayName(piece(rest));

    const auto config = scratch / "evolution";
    std::error_code error;
    std::filesystem::remove_all(config, error);
    std::filesystem::create_directories(config / "sources");
    std::filesystem::create_directories(config / "signatures");
    std::vector<std::string> warnings;
    evolution::SourceFolder folder(config,
                                   [&](const std::string& line) { warnings.push_back(line); });
    const auto identityFile = folder.sourceFile("identity");
    const auto signatureFile = folder.sourceFile("signature");
    writeOut(identityFile, identity);
    if (!signature.empty()) writeOut(signatureFile, signature);

    const IniFile identityKeys = IniFile::parse(identity, kKeyFile);
    const bool identityReadable = identityKeys.fault().empty();
    const bool isIdentity = identityReadable && identityKeys.hasGroup("Mail Identity");
    // The identity of `uid` as the folder lists it.
    const auto listedAs = [&](std::string_view uid) -> std::optional<evolution::MailIdentity> {
        const auto listed = folder.identities();
        if (!listed) std::abort();
        for (const auto& one : *listed)
            if (one.uid == uid) return one;
        return std::nullopt;
    };
    if (listedAs("identity").has_value() != isIdentity) std::abort();
    (void)folder.defaultAddress();
    if (!folder.signatures()) std::abort();
    // An unreadable file is told of once, whatever is asked.
    (void)listedAs("identity");
    if (warnings.size() > 2) std::abort();

    // Pointed at a signature: only that key changes, and a file that is no identity stays.
    const auto pointed = folder.pointIdentity("identity", "quillary-signature");
    const auto now = readBack(identityFile);
    if (!now) std::abort();
    if (!isIdentity) {
        if (pointed || *now != identity) std::abort();
    } else {
        if (!pointed) std::abort();
        const IniFile keys = IniFile::parse(*now, kKeyFile);
        if (keys.value("Mail Identity", "SignatureUid") != "quillary-signature") std::abort();
        if (!othersUnchanged(identity, identityKeys, keys, {"SignatureUid"}) ||
            !onlyLinesOfDiffer(identity, *now, {"SignatureUid"}))
            std::abort();
        // What is read next is the file as it is now, not as it was.
        const auto again = listedAs("identity");
        if (!again || again->signatureUid != "quillary-signature") std::abort();
    }

    // A signature renamed and given content (made anew when there is none).
    const IniFile signatureKeys = IniFile::parse(signature, kKeyFile);
    const bool signatureReadable = signatureKeys.fault().empty();
    const auto written = folder.writeSignature("signature", displayName, identity);
    const auto signatureNow = readBack(signatureFile);
    if (!signatureReadable) {
        if (written || signatureNow != std::string(signature)) std::abort();
    } else {
        if (!written || !signatureNow) std::abort();
        const IniFile keys = IniFile::parse(*signatureNow, kKeyFile);
        if (keys.value("Data Source", "DisplayName") != displayName ||
            keys.value("Mail Signature", "MimeType") != "text/html" || !keys.fault().empty())
            std::abort();
        const std::vector<std::string_view> set = {"DisplayName", "MimeType", "Enabled", "Parent"};
        if (!signature.empty() && (!othersUnchanged(signature, signatureKeys, keys, set) ||
                                   !onlyLinesOfDiffer(signature, *signatureNow, set)))
            std::abort();
        if (folder.signature("signature").value_or(std::nullopt) != std::string(identity))
            std::abort();
        const auto signatures = folder.signatures();
        if (!signatures || std::none_of(signatures->begin(), signatures->end(), [&](const auto& s) {
                return s.uid == "signature" && s.displayName == displayName;
            }))
            std::abort();
    }

    if (!folder.removeSignature("signature") || std::filesystem::exists(signatureFile) ||
        std::filesystem::exists(folder.contentFile("signature")))
        std::abort();
    if (!folder.flush()) std::abort();
    return 0;
}
