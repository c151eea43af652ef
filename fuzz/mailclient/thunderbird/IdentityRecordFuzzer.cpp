// Arbitrary bytes as the agent's record of a Thunderbird identity it took over: a record read
// from them writes a text that reads back as the same record, and so does a record taken over
// from the preferences the bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mailclient/thunderbird/IdentityRecord.h"
#include "mailclient/thunderbird/Prefs.h"

using namespace quillary::mailclient::thunderbird;

namespace {
void roundTrip(const IdentityRecord& record) {
    const std::string text = record.text();
    const auto back = IdentityRecord::parse(record.identity, text);
    if (!back || back->text() != text || back->backup != record.backup ||
        back->applied != record.applied || back->newMessage != record.newMessage ||
        back->reply != record.reply || back->restorePending != record.restorePending)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto record = IdentityRecord::parse("id1", bytes)) roundTrip(*record);

    PrefMap prefs;
    addPrefs(prefs, bytes);
    IdentityRecord taken = IdentityRecord::takeOver("id1", prefs);
    roundTrip(taken);
    // The names and address the agent sets come from the server and the profile: anything.
    const std::size_t third = bytes.size() / 3;
    taken.newMessage = std::string(bytes.substr(0, third));
    taken.reply = std::string(bytes.substr(third, third));
    taken.address = std::string(bytes.substr(2 * third));
    if (taken.address.find('\0') == std::string::npos &&
        taken.newMessage->find('\0') == std::string::npos &&
        taken.reply->find('\0') == std::string::npos)
        roundTrip(taken);
    return 0;
}
