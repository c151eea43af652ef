// Arbitrary bytes as what the script object and the bridge read: framed arguments and requests
// on the script object's standard input, a served reply on the bridge's side, and an old
// property-list store file to import.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "mailclient/ScriptObjectWire.h"
#include "mailclient/sandbox/LegacyMailStore.h"
#include "platform/TemporaryDirectory.h"

namespace {
const std::filesystem::path& storeFile() {
    // One folder per process, removed with the file when the process exits.
    static const quillary::platform::TemporaryDirectory folder("quillary-fuzz-store-");
    static const std::filesystem::path file = folder.path() / "store.plist";
    return file;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    namespace wire = quillary::scriptwire;

    if (auto arguments = wire::decodeArguments(bytes)) {
        // What decodes must encode back to the very same bytes.
        if (wire::encodeArguments(*arguments) != bytes) std::abort();
        if (!arguments->empty()) {
            std::string frames;
            std::string request;
            for (std::string_view piece :
                 wire::frameRequest(arguments->front(), std::span(*arguments).subspan(1), frames))
                request += piece;
            const auto newline = request.find('\n');
            if (wire::parseFrameLength(std::string_view(request).substr(0, newline)) !=
                request.size() - newline - 1)
                std::abort();
        }
    }
    if (auto reply = wire::decodeReply(bytes)) {
        std::vector<std::string> notes(reply->notes.begin(), reply->notes.end());
        const std::string again = wire::encodeReply(reply->success, reply->result, notes);
        if (again.substr(again.find('\n') + 1) != bytes) std::abort();
    }

    {
        std::ofstream out(storeFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    (void)quillary::mailclient::sandbox::LegacyMailStore::read(storeFile());
    return 0;
}
