// Arbitrary bytes as the agent's record of the Evolution settings it took over: a record read
// from them writes a text that reads back as the same record, and so does a record of
// identities and signatures named by the bytes (a file-mode identity is named by any file name).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mailclient/evolution/AgentRecord.h"

using quillary::mailclient::evolution::AgentRecord;

namespace {
bool same(const AgentRecord& a, const AgentRecord& b) {
    if (a.identities.size() != b.identities.size() || a.names != b.names ||
        a.ownSignatureInNewOnly != b.ownSignatureInNewOnly)
        return false;
    for (const auto& [uid, identity] : a.identities) {
        const auto found = b.identities.find(uid);
        if (found == b.identities.end() ||
            found->second.ownSignatureUid != identity.ownSignatureUid ||
            found->second.newMessage != identity.newMessage)
            return false;
    }
    return true;
}

void roundTrip(const AgentRecord& record) {
    const auto back = AgentRecord::parse(record.text());
    if (!back || !same(record, *back)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto record = AgentRecord::parse(bytes)) roundTrip(*record);

    // Pieces between NUL bytes: identifier, its own signature, a full name, and so on.
    AgentRecord built;
    std::string_view rest = bytes;
    for (int i = 0; !rest.empty() && i < 8; ++i) {
        const std::size_t cut = rest.find('\0');
        const std::string piece(rest.substr(0, cut));
        rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
        built.identities[piece] = AgentRecord::Identity{piece, "Signature " + piece};
        built.names[piece] = piece + " in full";
    }
    if (!bytes.empty()) built.ownSignatureInNewOnly = AgentRecord::OwnSwitch{bytes[0] % 2 == 0};
    roundTrip(built);
    return 0;
}
