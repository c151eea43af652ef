// Arbitrary bytes as KMail's identities file, the agent's record beside it and a KConfig lock
// file, as the KMail store meets them: giving the identities of an address the agent's signature
// sets exactly the agent's keys (every other line stays byte for byte), the record it writes
// reads back, and taking the signatures away gives the identities their own keys back. A lock
// file is taken only when stale, and one that somebody holds is never touched.
//
// The input is the identities file (also read as what `kmail --version` says), then after
// "\0\xff" the agent's record (none when empty), then after another "\0\xff" the lock file's text
// (also a stray file in the agent's signatures folder). Its first byte chooses: bit 0, a reply
// signature too; bit 1, the lock file is held (as a live KDE program holds it).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "mailclient/kmail/KConfigLock.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/KMailStore.h"
#include "mailclient/kmail/KMailVersion.h"
#include "platform/Files.h"

namespace kmail = quillary::mailclient::kmail;
using quillary::mailclient::common::IniFile;
using namespace quillary::fuzz;

namespace {

constexpr std::array<std::string_view, 4> kOwnedKeys = {"Signature Type", "Inline Signature",
                                                        "Inlined Html", "Signature Enabled"};
constexpr std::string_view kName = "Default New Email Signature";

std::filesystem::path scratch;

bool owned(std::string_view key) {
    return std::find(kOwnedKeys.begin(), kOwnedKeys.end(), key) != kOwnedKeys.end();
}

// Whether every line that differs between the texts is an entry of one of the agent's keys.
bool onlyOwnedLinesDiffer(std::string_view before, std::string_view after) {
    return onlyAllowedLinesDiffer(before, after,
                                  [](const std::string& line) { return owned(keyOf(line)); });
}

// Whether every value but the agent's keys of `served` groups is the same in both.
bool othersUnchanged(const IniFile& a, const IniFile& b, const std::vector<std::string>& keys,
                     const std::vector<std::string>& served) {
    const auto groups = a.groups();
    if (b.groups() != groups) return false;
    for (std::size_t g = 0; g < groups.size() && g < 48; ++g) {
        const bool isServed = std::find(served.begin(), served.end(), groups[g]) != served.end();
        for (const std::string& key : keys)
            if (!(isServed && owned(key)) && a.value(groups[g], key) != b.value(groups[g], key))
                return false;
    }
    return true;
}

// A lock file of arbitrary content: taken only when nobody holds it, and then replaced by this
// process's lock until it lets go; left as it was otherwise.
void checkLock(std::string_view text, bool held) {
    const auto file = scratch / "other";
    const auto lockFile = scratch / "other.lock";
    writeOut(lockFile, text);
    int holder = -1;
    if (held) {
        holder = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (holder < 0 || ::flock(holder, LOCK_EX | LOCK_NB) != 0) std::abort();
    }
    (void)kmail::KConfigLock::stale(lockFile);
    {
        auto lock = kmail::KConfigLock::acquire(file, std::chrono::milliseconds(0));
        if (lock && held) std::abort();
        if (lock && readBack(lockFile) != kmail::KConfigLock::contents()) std::abort();
        if (!lock && readBack(lockFile) != text) std::abort();
    }
    if (holder >= 0) ::close(holder);
    std::error_code error;
    std::filesystem::remove(lockFile, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No session bus: the store only notes that a running KMail sees the change later.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    scratch = quillary::fuzz::scratchFolder("kmail");
    // No system copy of the identities file: only the input's own "[$i]" locks count.
    ::setenv("XDG_CONFIG_DIRS", (scratch / "system").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool withReply = (data[0] & 1) != 0;
    const bool lockHeld = (data[0] & 2) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view text = piece(rest);
    const std::string_view record = piece(rest);
    const std::string_view lockText = piece(rest);
    checkLock(lockText, lockHeld);

    const auto config = scratch / "config";
    std::error_code error;
    std::filesystem::remove_all(config, error);
    std::filesystem::create_directories(config);
    writeOut(kmail::identitiesFile(config), text);
    kmail::KMailStore store(config, scratch / "version", [](std::string_view) {});
    if (!record.empty()) {
        std::filesystem::create_directories(store.agentFolder());
        writeOut(store.agentFolder() / "Identities", record);
    }

    const IniFile original = kmail::parseKConfig(text);
    const auto identities = kmail::identitiesIn(original);
    (void)kmail::defaultIdentityAddress(original);
    // What `kmail --version` would say: a version is a part of its first line.
    const std::string version = kmail::versionFromOutput(text);
    if (!version.empty() && text.substr(0, text.find('\n')).find(version) == std::string::npos)
        std::abort();
    if (kmail::hasIdentityWithAddress(config) !=
        std::any_of(identities.begin(), identities.end(),
                    [](const auto& identity) { return !identity.address.empty(); }))
        std::abort();
    if (!store.defaultAccount()) std::abort();

    const std::string content = "<b>" + std::string(text.substr(0, 24)) + "</b>";
    // Only an administrator's lock ("[$i]") fails a change, and then nothing is written.
    const auto locked = [&](const auto& result) {
        if (result) return false;
        if (result.error().describe().find(" is locked ") == std::string::npos) std::abort();
        return true;
    };
    if (auto created = store.createSignature(kName, content); locked(created)) {
        if (readBack(store.identities()).value_or("") != text) std::abort();
        return 0;
    }
    if (store.signature(kName).value_or(std::nullopt) != content) std::abort();
    // A file in the signatures' folder that is none of the agent's (the lock's bytes) is left
    // out of what it holds.
    writeOut(store.agentFolder() / "Signatures" / "stray.sig", lockText);
    const auto digests = store.signatureDigests();
    if (!digests || digests->size() != 1 || (*digests)[0].name != kName) std::abort();

    // A record from before may have given the new content to the identities it names.
    const std::string created = readBack(store.identities()).value_or("");
    if (record.empty() && created != text) std::abort();
    std::string address;
    for (const auto& identity : identities)
        if (!identity.address.empty()) {
            address = identity.address;
            break;
        }
    const auto applied =
        store.applyDefaults(address.empty() ? "nobody@example.com" : address, kName,
                            withReply ? std::optional<std::string_view>(kName) : std::nullopt);
    const std::string after = readBack(store.identities()).value_or("");
    if (address.empty()) {
        // No identity to serve: nothing of KMail's is touched, which is only worth a warning.
        if (!applied || after != created) std::abort();
        return 0;
    }
    if (locked(applied)) {
        if (after != created) std::abort();
        return 0;
    }

    const IniFile changed = kmail::parseKConfig(after);
    const IniFile written =
        kmail::parseKConfig(readBack(store.agentFolder() / "Identities").value_or(""));
    std::vector<std::string> served;
    for (const auto& identity : kmail::identitiesWithAddress(original, address)) {
        served.push_back(identity.group);
        if (changed.value(identity.group, "Inline Signature") != content ||
            changed.value(identity.group, "Signature Type") != "inline")
            std::abort();
    }
    // The record reads back (as damaged as it was, if it was), with a group of its own for each
    // identity served.
    const auto recorded = written.groups();
    if ((kmail::parseKConfig(record).fault().empty() && !written.fault().empty()) ||
        std::count_if(recorded.begin(), recorded.end(), [&](const std::string& group) {
            return written.value(group, "Signature") == kName;
        }) < static_cast<std::ptrdiff_t>(served.size()))
        std::abort();
    // A record of the agent's from before may name other identities, which it serves too.
    const auto touchable = record.empty() ? served : original.groups();
    const auto keys = keysOf(text, 48);
    if (!othersUnchanged(original, changed, keys, touchable) || !onlyOwnedLinesDiffer(text, after))
        std::abort();

    // Taken away again, the identities have what they had, and the agent's files are gone.
    if (!store.deleteSignatures()) std::abort();
    const std::string restored = readBack(store.identities()).value_or("");
    const IniFile back = kmail::parseKConfig(restored);
    if (!othersUnchanged(original, back, keys,
                         record.empty() ? std::vector<std::string>{} : touchable))
        std::abort();
    if (!onlyOwnedLinesDiffer(text, restored)) std::abort();
    if (record.empty() && std::filesystem::exists(store.agentFolder())) std::abort();
    return 0;
}
