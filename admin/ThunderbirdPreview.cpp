/*
 * Finds out what an update and the default-signature automation would do to a Thunderbird profile
 * by doing both to a copy of its files. make() copies the files into the scratch folder, runs the
 * two steps from storePreviewSteps() on a store over that copy, and reads the preferences back
 * after each. differences() then compares two such readings and groups what changed by identity.
 * The profile itself is read and not written.
 */
#include "admin/ThunderbirdPreview.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "admin/StorePreview.h"
#include "mailclient/thunderbird/IdentityRecord.h"
#include "mailclient/thunderbird/PrefLocks.h"
#include "mailclient/thunderbird/Profile.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"

namespace quillary::admin {

namespace {

using mailclient::thunderbird::PrefMap;
using mailclient::thunderbird::PrefValue;

// Strings get quotes, so the text "true" and the boolean true do not look alike and a change of
// type shows as a change.
std::string valueText(const PrefValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int32_t>)
                return std::to_string(v);
            else
                return "\"" + v + "\"";
        },
        value);
}

// The identity of a signature preference's name; empty for any other preference.
std::string identityOf(std::string_view name) {
    constexpr std::string_view kPrefix = "mail.identity.";
    if (!name.starts_with(kPrefix)) return {};
    const auto rest = name.substr(kPrefix.size());
    // The first dot ends the identity: "mail.identity.id1.x" leaves "id1.x", which splits into
    // "id1" and "x". The result is "id1" if "x" is among the known signature preferences, and
    // empty otherwise.
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return {};
    const auto pref = rest.substr(dot + 1);
    const auto& known = mailclient::thunderbird::kSignaturePrefs;
    if (std::find(std::begin(known), std::end(known), pref) == std::end(known)) return {};
    return std::string(rest.substr(0, dot));
}

// The signature preferences that differ, by identity; the copy's paths read as the profile's.
std::vector<ThunderbirdPreview::Identity> differences(const PrefMap& before, const PrefMap& after,
                                                      const std::string& copy,
                                                      const std::string& real) {
    // The names of both maps together, so a preference that was added or removed is compared as
    // well. The sorted order also puts all names of one identity side by side, which the grouping
    // below depends on.
    std::set<std::string, std::less<>> names;
    for (const auto* prefs : {&before, &after})
        for (const auto& [name, value] : *prefs)
            if (!identityOf(name).empty()) names.insert(name);
    std::vector<ThunderbirdPreview::Identity> result;
    for (const std::string& name : names) {
        // Nothing stands for an unset preference, which keeps it apart from one set to an empty
        // string.
        const auto text = [&](const PrefMap& prefs) -> std::optional<std::string> {
            auto found = prefs.find(name);
            if (found == prefs.end()) return std::nullopt;
            std::string value = valueText(found->second);
            // A value may hold a path inside the copy. With the copy at /tmp/s/profile and the
            // profile at /home/u/p, "/tmp/s/profile/a.html" reads "/home/u/p/a.html"; otherwise
            // the same file would show as a change. Both sides need this, since the second
            // comparison has the copy's values on each.
            for (auto at = value.find(copy); at != std::string::npos; at = value.find(copy, at))
                value.replace(at, copy.size(), real);
            return value;
        };
        ThunderbirdPreview::Pref pref{name, text(before), text(after)};
        if (pref.before == pref.after) continue;
        const std::string identity = identityOf(name);
        // Comparing with the last group is enough because the names are sorted. The address is
        // taken from the later state, so an identity shows the one it has after the changes.
        if (result.empty() || result.back().identity != identity)
            result.push_back(
                {identity, mailclient::thunderbird::identityAddress(after, identity), {}});
        result.back().changes.push_back(std::move(pref));
    }
    return result;
}

}  // namespace

ThunderbirdPreview ThunderbirdPreview::make(const std::filesystem::path& profile,
                                            const std::filesystem::path& applicationIni,
                                            const std::filesystem::path& scratch, bool removesAll,
                                            const Writes& writes, SignatureAction newAction,
                                            SignatureAction replyAction, std::string_view address) {
    ThunderbirdPreview preview;
    preview.profile = profile;
    // Gathered before anything that can return early, so the locks are listed even when the
    // preview fails.
    for (const auto& lock : mailclient::thunderbird::signatureLocks(applicationIni.parent_path()))
        preview.locks.push_back(mailclient::thunderbird::lockText(lock));
    const mailclient::thunderbird::Profile real(profile);
    const auto copy = scratch / "profile";
    std::error_code error;
    std::filesystem::create_directories(copy, error);
    // The preference files and the agent's own folder are all the store reads; no .parentlock,
    // so the copy's prefs.js is written as well, which makes no difference to what starts.
    for (const char* file : {"prefs.js", "user.js"})
        if (std::filesystem::exists(profile / file, error))
            std::filesystem::copy_file(profile / file, copy / file, error);
    // A profile without the agent's folder is no error; the copy then has none either.
    const auto agentFolder = profile / mailclient::thunderbird::ThunderbirdStore::kAgentFolderName;
    if (std::filesystem::exists(agentFolder, error))
        std::filesystem::copy(agentFolder,
                              copy / mailclient::thunderbird::ThunderbirdStore::kAgentFolderName,
                              std::filesystem::copy_options::recursive, error);
    if (error) {
        preview.problem = "cannot copy the profile's files: " + error.message();
        return preview;
    }
    // The starting point is read from the real profile, before the store touches the copy.
    auto before = real.readPrefs();
    if (!before) {
        preview.problem = before.error().describe();
        return preview;
    }

    // Opened on the copy, so its writes land in the scratch folder; the callback discards the text
    // it is given.
    mailclient::thunderbird::ThunderbirdStore store(copy, applicationIni, [](std::string_view) {});
    const mailclient::thunderbird::Profile copied(copy);
    const auto steps = storePreviewSteps(MailClient::thunderbird, removesAll, writes, newAction,
                                         replyAction, std::string(address));
    // A problem here does not end the preview: the changes that were made are still compared, and
    // the configure step still runs.
    preview.problem = steps.update(store);
    auto updated = copied.readPrefs();
    if (!updated) {
        preview.problem = updated.error().describe();
        return preview;
    }
    // Compares the profile as it is with the copy after the update.
    preview.update = differences(*before, *updated, copy.string(), profile.string());
    // Runs on the copy as the update left it, so the order matters: the automation must find the
    // updated signatures.
    if (auto configured = steps.configure(store); !configured.empty()) {
        // The update's problem came first and is kept over this one.
        if (preview.problem.empty()) preview.problem = configured;
    } else if (auto prefs = copied.readPrefs()) {
        // Measured from the state after the update, so a change the update made is not listed a
        // second time.
        preview.configure = differences(*updated, *prefs, copy.string(), profile.string());
    }
    return preview;
}

}  // namespace quillary::admin
