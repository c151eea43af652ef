// Arbitrary bytes as the Thunderbird profile files the script object reads and edits: prefs.js
// and user.js, profiles.ini, and the file names of signatures.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mailclient/thunderbird/Prefs.h"
#include "mailclient/thunderbird/ProfilesIni.h"
#include "mailclient/thunderbird/SignatureFolder.h"
#include "mailclient/thunderbird/UserJsBlock.h"

using namespace quillary::mailclient::thunderbird;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Every statement read formats to a line that reads back as the same preference.
    for (const PrefStatement& statement : parsePrefs(bytes)) {
        if (statement.begin >= statement.end || statement.end > bytes.size()) std::abort();
        const auto again = parsePrefs(formatPref(statement.name, statement.value));
        if (again.size() != 1 || again[0].name != statement.name ||
            again[0].value != statement.value)
            std::abort();
    }

    // An edit sets what it says wherever the text lets a statement after it be read.
    const std::map<std::string, std::optional<PrefValue>, std::less<>> changes{
        {"mail.identity.id1.sig_file", PrefValue(std::string(bytes))},
        {"mail.identity.id1.attach_signature", std::nullopt}};
    const std::string edited = editPrefs(bytes, changes);
    if (endsBetweenStatements(bytes)) {
        PrefMap prefs;
        addPrefs(prefs, edited);
        auto file = prefs.find("mail.identity.id1.sig_file");
        if (bytes.find('\0') == std::string_view::npos &&
            (file == prefs.end() || file->second != PrefValue(std::string(bytes))))
            std::abort();
    }

    // The agent's block: replacing it twice is replacing it once, and taking it out after
    // putting it in is taking it out (but for the line end put after a last line without one).
    const std::string body = "user_pref(\"a\", 1);\n";
    const std::string once = withAgentBlock(bytes, body);
    if (withAgentBlock(once, body) != once) std::abort();
    const std::string without = withAgentBlock(bytes, "");
    const std::string back = withAgentBlock(once, "");
    if (back != without && back != without + "\n" && back != without + "\r\n") std::abort();
    if (!agentBlockOffset(once)) std::abort();

    (void)ProfilesIni::parse(bytes, "/home/u/.thunderbird").defaultProfile();

    // Signature names round-trip, and stems decode to the name that encodes to them.
    if (bytes.find('\0') == std::string_view::npos &&
        decodeSignatureName(encodeSignatureName(bytes)) != std::string(bytes))
        std::abort();
    if (auto name = decodeSignatureName(bytes); name && encodeSignatureName(*name) != bytes)
        std::abort();
    return 0;
}
