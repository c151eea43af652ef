/*
 * Runs two steps, update and configure, on a copy of Evolution's files and reports what they
 * change. copyFolder fills the scratch folder, one EvolutionStore in preview mode works on that
 * copy, and identitiesOf reads the copy before, between and after the steps. Neighbouring readings
 * are compared to give the changes of each step. The store has to outlive both steps, because its
 * reply switch is changed in its memory and not in the copied files. A failed copy ends the
 * preview early, and a failed update keeps configure from running.
 */
#include "mailclient/evolution/PreviewStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "mailclient/common/AddressMatch.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "mailclient/evolution/SourceFolder.h"

namespace quillary::mailclient::evolution {

namespace {

using Identity = EvolutionPreview::Identity;

// Copies what the store reads of Evolution's folder: every source file (as what it is, so the
// copy's store leaves out what the real one would), the agent's content files and its folder.
std::string copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    for (const char* sub : {"sources", "signatures", "Corvane Quillary Agent"})
        std::filesystem::create_directories(to / sub, error);
    if (error) return "cannot make the copy of Evolution's files: " + error.message();
    // With agentsOnly, just the files whose names begin with the agent's prefix are copied, so the
    // contents of signatures the user made stay out of the copy.
    const auto copyEach = [&](const char* sub, bool agentsOnly) {
        for (std::filesystem::directory_iterator entry(from / sub, error), end;
             !error && entry != end; entry.increment(error)) {
            const auto name = entry->path().filename();
            if (agentsOnly && !name.string().starts_with(EvolutionStore::kUidPrefix)) continue;
            // lstat describes a link itself, not its target. With stat a linked source file would
            // arrive as a regular one, and the preview would use a source that the real store
            // leaves out.
            struct stat info {};
            if (::lstat(entry->path().c_str(), &info) != 0) continue;
            // The error of one entry is kept apart from the iterator's, which ends the loop. A
            // single link or folder that cannot be copied does not stop the others.
            std::error_code each;
            if (S_ISLNK(info.st_mode))
                std::filesystem::copy_symlink(entry->path(), to / sub / name, each);
            else if (S_ISDIR(info.st_mode))
                std::filesystem::create_directory(to / sub / name, each);
            else if (S_ISFIFO(info.st_mode))
                ::mkfifo((to / sub / name).c_str(), 0600);
            else if (S_ISREG(info.st_mode) &&
                     !std::filesystem::copy_file(entry->path(), to / sub / name, each))
                // One the user may not read is there unreadable, as the store finds it.
                ::close(::open((to / sub / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0));
        }
        // A folder that Evolution has not made yet counts as empty, and its copy is then an empty
        // folder.
        if (error == std::errc::no_such_file_or_directory) error.clear();
    };
    copyEach("sources", false);
    copyEach("signatures", true);
    copyEach("Corvane Quillary Agent", false);
    return error ? "cannot copy Evolution's files: " + error.message() : std::string();
}

// How a signature identifier reads in the preview: the name it is shown as, or "none".
class SignatureNames {
  public:
    explicit SignatureNames(SourceFolder& sources) {
        if (auto all = sources.signatures())
            for (const auto& source : *all) names_[source.uid] = source.displayName;
    }
    std::string operator()(const std::string& uid) const {
        // An identity without a signature holds either an empty identifier or the word none. Both
        // read the same here, so a change from one to the other is not reported.
        if (uid.empty() || uid == "none") return "none";
        auto found = names_.find(uid);
        return found != names_.end() ? found->second : uid + " (no such signature)";
    }

  private:
    std::map<std::string, std::string> names_;
};

// The identities of the address with what each has now.
std::vector<Identity> identitiesOf(const std::filesystem::path& copy, const std::string& address) {
    // A new SourceFolder per call reads the files as they are at that moment, apart from the
    // store's own view. Its warnings are dropped, as the store's are the ones collected.
    SourceFolder sources(copy, [](const std::string&) {});
    const SignatureNames names(sources);
    std::vector<Identity> found;
    if (auto all = sources.identities())
        for (const auto& identity : *all)
            if (common::sameAddress(identity.address, address))
                found.push_back({identity.uid, identity.address, names(identity.signatureUid),
                                 names(identity.signatureUid)});
    return found;
}

// Those of `after` whose signature is not what it was in `before`.
std::vector<Identity> changed(const std::vector<Identity>& before,
                              const std::vector<Identity>& after) {
    std::vector<Identity> result;
    for (const Identity& now : after) {
        // Identities are matched by identifier, as several may share one address. If A goes from
        // none to Work while B stays at Home, the result holds A alone, with none and Work.
        auto was = std::find_if(before.begin(), before.end(),
                                [&](const Identity& i) { return i.uid == now.uid; });
        const std::string old = was != before.end() ? was->after : "none";
        if (old != now.after) result.push_back({now.uid, now.address, old, now.after});
    }
    return result;
}

}  // namespace

EvolutionPreview previewEvolution(const std::filesystem::path& configFolder,
                                  const std::filesystem::path& scratch, const std::string& address,
                                  const EvolutionPreview::Step& update,
                                  const EvolutionPreview::Step& configure) {
    EvolutionPreview preview;
    preview.configFolder = configFolder;
    const auto copy = scratch / "evolution";
    preview.problem = copyFolder(configFolder, copy);
    if (!preview.problem.empty()) return preview;
    preview.identities = identitiesOf(copy, address);

    EvolutionStore store(
        copy,
        [&](std::string_view line) {
            if (line.starts_with("Warning: ") &&
                std::find(preview.warnings.begin(), preview.warnings.end(), line) ==
                    preview.warnings.end())
                preview.warnings.emplace_back(line);
        },
        EvolutionStore::Mode::preview);
    preview.replySwitchBefore = store.replySwitch();
    if (update) preview.problem = update(store);
    // This reading ends the first comparison and starts the second, so what update did is not
    // counted again under configure.
    const auto updated = identitiesOf(copy, address);
    preview.update = changed(preview.identities, updated);
    if (configure && preview.problem.empty()) preview.problem = configure(store);
    preview.configure = changed(updated, identitiesOf(copy, address));
    preview.replySwitchAfter = store.replySwitch();
    // The copy's paths read as the real folder's.
    for (std::string& warning : preview.warnings)
        for (auto at = warning.find(copy.string()); at != std::string::npos;
             at = warning.find(copy.string(), at))
            warning.replace(at, copy.string().size(), configFolder.string());
    return preview;
}

}  // namespace quillary::mailclient::evolution
