/*
 * Reads and changes Evolution's source files directly, for use while no registry serves them.
 * sourcesWith scans the sources folder, keeps the parsed files in entries_ and parses again just
 * those whose stat data changed; the listing methods build on it. Signature writes replace whole
 * files, while an identity, which other programs may change too, goes through replaceIfUnchanged
 * and is read again when it changed meanwhile. Writes mark the object as unflushed, and flush,
 * also called by the destructor, puts them on the disk together.
 */
#include "mailclient/evolution/SourceFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mailclient/evolution/EvolutionSettings.h"
#include "platform/Files.h"

namespace quillary::mailclient::evolution {

namespace {

constexpr std::string_view kDataSource = "Data Source";
constexpr std::string_view kIdentityGroup = "Mail Identity";
constexpr std::string_view kAccountGroup = "Mail Account";
constexpr std::string_view kSignatureGroup = "Mail Signature";
constexpr std::string_view kExtension = ".source";
// The registry's own files are written without a flush too; flush() makes them durable.
constexpr auto kDurability = platform::Durability::replacedOnly;
// Rounds of reading an identity again that another program keeps changing.
constexpr int kRereads = 20;

std::unexpected<platform::Error> failure(const std::filesystem::path& where, std::string message) {
    return std::unexpected(platform::Error{0, where.string(), std::move(message)});
}

// Takes errno as it stands at the call, so nothing that may change errno should run between the
// failed call and this one.
std::unexpected<platform::Error> systemFailure(const std::filesystem::path& where,
                                               const std::string& what) {
    return std::unexpected(platform::Error::fromErrno(errno, where.string(), what));
}

// A file that is already gone counts as removed, so a removal that stopped halfway can be
// repeated.
platform::Result<void> removeFile(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return systemFailure(file, "cannot remove");
    return {};
}

// One number makes times comparable with a single operator: 2 seconds and 5 nanoseconds become
// 2000000005. Comparing seconds alone would miss two changes within the same second.
long long nanoseconds(const struct timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// The same file with the same content, as far as stat() tells (a rename changes its ctime).
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           nanoseconds(a.st_mtim) == nanoseconds(b.st_mtim);
}

// Writes `bytes` as `file` itself: a link there is replaced, not written through, as the
// registry replaces it.
platform::Result<void> replaceFile(const std::filesystem::path& file, std::string_view bytes) {
    // lstat is needed to see the link itself. A path that does not exist simply skips this step
    // and is created below.
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        if (auto removed = removeFile(file); !removed) return removed;
    return platform::writeFileAtomically(file, bytes, kDurability);
}

// The file's bytes with what stat() told of it while they were read.
struct ReadFile {
    std::string bytes;
    struct stat info {};
};

platform::Result<ReadFile> readWithStat(const std::filesystem::path& file) {
    ReadFile read;
    // The stat data is taken before the bytes. If another program replaces the file in between,
    // the data is the older of the two, so the later comparison fails and the file is read again.
    // The other order could pair old bytes with new stat data and hide the change.
    if (::lstat(file.c_str(), &read.info) != 0) return systemFailure(file, "cannot inspect");
    auto bytes = platform::readWholeFile(file);
    if (!bytes) return std::unexpected(bytes.error());
    read.bytes = std::move(*bytes);
    return read;
}

// Replaces `file` with `bytes` only while it is what `read` holds; false when another program
// replaced it meanwhile, whose file then stays. The new file is swapped in and the one it
// displaced looked at afterwards, so no replacement between the look and the swap is lost.
platform::Result<bool> replaceIfUnchanged(const std::filesystem::path& file, const ReadFile& read,
                                          std::string_view bytes) {
    // The temporary file lies in the same folder, as a rename cannot cross file systems. Its name
    // ends in a tilde and six characters, as in a.source~k3Xp9Q, so sourcesWith does not take it
    // for a source.
    std::string pattern = file.string() + "~XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return systemFailure(file, "cannot create a temporary file for");
    const std::filesystem::path temporary = pattern;
    auto fail = [&](const std::string& what) {
        // The error is built before the cleanup, because close and unlink may overwrite errno.
        auto error = systemFailure(temporary, what);
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    };
    struct stat ours {};
    // mkostemp makes the file readable and writable for its owner alone, so the permission bits of
    // the file being replaced are carried over.
    if (::fchmod(fd, read.info.st_mode & 07777) != 0) return fail("cannot set permissions of");
    // A write may take fewer bytes than offered or be interrupted by a signal, so the loop
    // continues from what was written so far.
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write");
        written += static_cast<std::size_t>(n);
    }
    // Device and inode identify the new file after it has changed its name, which is how isOurs
    // can tell where it is after a swap.
    if (::fstat(fd, &ours) != 0) return fail("cannot inspect");
    if (::close(fd) != 0) {
        auto error = systemFailure(temporary, "cannot close");
        ::unlink(temporary.c_str());
        return error;
    }
    const auto swap = [&] {
        // The exchange is one step for the file system: the name refers to a complete file at each
        // moment, and the displaced file survives under the temporary name.
        return ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) ==
               0;
    };
    const auto look = [](const std::filesystem::path& path) {
        struct stat info {};
        // A failed look gives zeros, which match neither the file that was read nor the new one.
        if (::lstat(path.c_str(), &info) != 0) info = {};
        return info;
    };
    const auto isOurs = [&](const struct stat& info) {
        return info.st_dev == ours.st_dev && info.st_ino == ours.st_ino;
    };
    const auto done = [&](bool replaced) {
        ::unlink(temporary.c_str());
        return replaced;
    };
    // Changed while the new text was made: read again, before anything is swapped in.
    if (!sameFile(look(file), read.info)) return done(false);
    // EINVAL and ENOSYS mean that the exchange is not supported here. Other errors, such as a file
    // that has been removed, are real failures.
    if (!swap()) {
        if (errno != EINVAL && errno != ENOSYS) {
            auto error = systemFailure(file, "cannot replace");
            ::unlink(temporary.c_str());
            return error;
        }
        // A file system that cannot swap: look, then replace.
        auto now = readWithStat(file);
        // The bytes are compared as well, because this path has no displaced file to examine
        // afterwards.
        if (!now || !sameFile(now->info, read.info) || now->bytes != read.bytes) return done(false);
        // After a successful rename the temporary name no longer exists, so this path returns
        // without the cleanup in done.
        if (::rename(temporary.c_str(), file.c_str()) != 0) return done(false);
        return true;
    }
    // What the swap displaced is kept beside until it is known: the file that was read (done),
    // or another program's newer one, which goes back (and of two such, the newer stays).
    for (int round = 0; round < kRereads; ++round) {
        // Say inode 10 was read, the new file is 20, and another program put 30 in place before
        // the swap. Then 30 lies aside and 20 is in place, so they are swapped back; the next
        // round finds 20 aside and returns false. If a later file 40 has replaced 20 by then, 40
        // stays when it is at least as new as 30.
        const struct stat aside = look(temporary);
        if (sameFile(aside, read.info)) return done(true);
        if (isOurs(aside)) return done(false);
        const struct stat there = look(file);
        if (!isOurs(there) && nanoseconds(aside.st_mtim) <= nanoseconds(there.st_mtim))
            return done(false);
        if (!swap()) return done(false);
    }
    return done(false);
}

}  // namespace

SourceFolder::SourceFolder(std::filesystem::path configFolder, Warn warn)
    : folder_(std::move(configFolder)), warn_(std::move(warn)) {}

// A destructor has no way to report a failure, so a caller that needs the result has to call flush
// itself.
SourceFolder::~SourceFolder() { (void)flush(); }

std::filesystem::path SourceFolder::sourceFile(std::string_view uid) const {
    return folder_ / "sources" / (std::string(uid) + std::string(kExtension));
}

std::filesystem::path SourceFolder::contentFile(std::string_view uid) const {
    return folder_ / "signatures" / std::string(uid);
}

void SourceFolder::skip(const std::filesystem::path& file, std::string_view why) {
    // insert tells whether the path is new to the set, so a file is warned about once in the
    // object's life, even if it is later left out for another reason.
    if (!skipped_.insert(file.string()).second) return;
    warn_("Warning: Evolution's source file " + file.string() +
          " is left out: " + std::string(why));
}

// The returned pointers lead into entries_. They are good until the next call, which may drop or
// replace entries, so callers use them up before listing again.
platform::Result<std::vector<std::pair<std::string, const SourceFolder::Entry*>>>
SourceFolder::sourcesWith(std::string_view group) {
    const auto sources = folder_ / "sources";
    std::vector<std::pair<std::string, const Entry*>> found;
    DIR* folder = ::opendir(sources.c_str());
    if (folder == nullptr) {
        // Without the folder there are no sources yet, which is an empty result and not a failure.
        if (errno == ENOENT) return found;
        return systemFailure(sources, "cannot read the folder");
    }
    std::set<std::string, std::less<>> seen;
    for (;;) {
        errno = 0;  // readdir() tells its end from a failure only by errno
        const dirent* item = ::readdir(folder);
        if (item == nullptr) break;
        const std::string name = item->d_name;
        // The name must be longer than the extension, or the identifier would be empty: abc.source
        // gives abc, while a file named just .source is passed over.
        if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) continue;
        const std::string uid = name.substr(0, name.size() - kExtension.size());
        const auto file = sources / name;
        struct stat info {};
        // The link itself is examined, so that it can be left out below. A file that vanished
        // since readdir named it is passed over without a warning.
        if (::fstatat(::dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) {
            skip(file, S_ISLNK(info.st_mode)   ? "it is a symbolic link"
                       : S_ISDIR(info.st_mode) ? "it is a folder"
                                               : "it is not a regular file");
            continue;
        }
        seen.insert(uid);
        // The parsed copy is used again while device, inode, size and both times agree. The change
        // time catches an edit that kept the size and restored the modification time.
        auto known = entries_.find(uid);
        if (known == entries_.end() || known->second.device != info.st_dev ||
            known->second.inode != info.st_ino || known->second.size != info.st_size ||
            known->second.modified != nanoseconds(info.st_mtim) ||
            known->second.changed != nanoseconds(info.st_ctim)) {
            // The old entry goes before the file is parsed, so a file that has become unreadable
            // is left out and not served from its former content.
            if (known != entries_.end()) entries_.erase(known);
            auto keys = common::IniFile::load(file, common::IniFile::Dialect::keyFile);
            if (!keys) {
                skip(file, keys.error().message);
                continue;
            }
            Entry entry{info.st_dev,
                        info.st_ino,
                        info.st_size,
                        nanoseconds(info.st_mtim),
                        nanoseconds(info.st_ctim),
                        std::move(*keys),
                        {}};
            entry.displayName = entry.keys.value(kDataSource, "DisplayName").value_or("");
            known = entries_.emplace(uid, std::move(entry)).first;
        }
        // Files are kept whatever their kind, and the group is tested afterwards. A listing of
        // signatures can therefore use what a listing of identities has parsed.
        if (known->second.keys.hasGroup(group)) found.emplace_back(uid, &known->second);
    }
    // closedir may change errno, so the result of the last readdir is saved first and put back for
    // the failure message.
    const int readError = errno;
    ::closedir(folder);
    if (readError != 0) {
        errno = readError;
        return systemFailure(sources, "cannot read the folder");
    }
    // Files that were deleted, or that are no longer regular files, were not seen in this scan, so
    // their entries are dropped here.
    std::erase_if(entries_, [&](const auto& entry) { return !seen.contains(entry.first); });
    // Equal display names are ordered by identifier, as readdir gives names in no fixed order and
    // the result would otherwise vary between scans.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.second->displayName != b.second->displayName
                   ? a.second->displayName < b.second->displayName
                   : a.first < b.first;
    });
    return found;
}

platform::Result<bool> SourceFolder::hasSource(std::string_view uid) {
    struct stat info {};
    // A link or an unreadable file also counts, since its name is taken even though the listings
    // leave it out.
    if (::lstat(sourceFile(uid).c_str(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return systemFailure(sourceFile(uid), "cannot inspect");
}

platform::Result<std::vector<MailIdentity>> SourceFolder::identities() {
    auto entries = sourcesWith(kIdentityGroup);
    if (!entries) return std::unexpected(entries.error());
    std::vector<MailIdentity> identities;
    for (const auto& [uid, entry] : *entries)
        identities.push_back(
            MailIdentity{uid, entry->keys.value(kIdentityGroup, "Address").value_or(""),
                         entry->keys.value(kIdentityGroup, "SignatureUid").value_or("")});
    return identities;
}

platform::Result<std::string> SourceFolder::defaultAddress() {
    auto entries = sourcesWith(kIdentityGroup);
    if (!entries) return std::unexpected(entries.error());
    // Tells an unknown identity from one without an address: nothing lets the search below go on,
    // while an empty address ends it.
    const auto addressOf = [&](std::string_view uid) -> std::optional<std::string> {
        for (const auto& [id, entry] : *entries)
            if (id == uid) return entry->keys.value(kIdentityGroup, "Address").value_or("");
        return std::nullopt;
    };
    const auto schema = EvolutionSettings::kSourcesSchema;
    // The order of the search is the configured identity, then the identity of the configured
    // account, then the first enabled identity by display name. A setting that names a vanished
    // identity falls through to the next step.
    if (auto uid = EvolutionSettings::text(schema, "default-mail-identity"); uid && !uid->empty())
        if (auto address = addressOf(*uid)) return *address;
    if (auto account = EvolutionSettings::text(schema, "default-mail-account");
        account && !account->empty()) {
        // An account file that cannot be read is left out, as any other.
        if (auto keys =
                common::IniFile::load(sourceFile(*account), common::IniFile::Dialect::keyFile))
            if (auto identity = keys->value(kAccountGroup, "IdentityUid"))
                if (auto address = addressOf(*identity)) return *address;
    }
    // A source without the Enabled key counts as enabled; just the exact value false excludes it.
    for (const auto& [uid, entry] : *entries)
        if (entry->keys.value(kDataSource, "Enabled").value_or("true") != "false")
            return entry->keys.value(kIdentityGroup, "Address").value_or("");
    return std::string();
}

platform::Result<std::vector<SignatureSource>> SourceFolder::signatures() {
    auto entries = sourcesWith(kSignatureGroup);
    if (!entries) return std::unexpected(entries.error());
    std::vector<SignatureSource> found;
    for (const auto& [uid, entry] : *entries)
        found.push_back(SignatureSource{uid, entry->displayName});
    return found;
}

platform::Result<std::optional<std::string>> SourceFolder::signature(std::string_view uid) {
    auto keys = common::IniFile::load(sourceFile(uid), common::IniFile::Dialect::keyFile);
    if (!keys) return std::unexpected(keys.error());
    // Nothing stands for a source that is not a signature, while a signature source whose content
    // file is missing gives an empty text.
    if (!keys->hasGroup(kSignatureGroup)) return std::optional<std::string>();
    std::error_code error;
    if (!std::filesystem::exists(contentFile(uid), error))
        return std::optional<std::string>(std::string());
    auto content = platform::readWholeFile(contentFile(uid));
    if (!content) return std::unexpected(content.error());
    return std::optional<std::string>(std::move(*content));
}

platform::Result<void> SourceFolder::writeSignature(std::string_view uid,
                                                    std::string_view displayName,
                                                    std::string_view content) {
    auto keys = common::IniFile::load(sourceFile(uid), common::IniFile::Dialect::keyFile);
    if (!keys) return std::unexpected(keys.error());
    // A source without its main group is treated as new and gets the keys a fresh source needs.
    // For an existing one, Enabled and Parent are left as they are.
    const bool isNew = !keys->hasGroup(kDataSource);
    // The text is kept from before the changes so that the end of the method can tell whether the
    // source file needs replacing at all.
    const std::string before = keys->text();
    keys->set(kDataSource, "DisplayName", displayName);
    if (isNew) {
        keys->set(kDataSource, "Enabled", "true");
        keys->set(kDataSource, "Parent", "");
    }
    keys->set(kSignatureGroup, "MimeType", "text/html");
    const std::string after = keys->text();
    for (const auto& folder : {folder_ / "sources", folder_ / "signatures"})
        if (auto made = platform::createPrivateDirectories(folder); !made) return made;
    // Set before the first write, so that a failure after the content was written still leaves
    // that content to be flushed.
    unflushed_ = true;
    // The content first: a registry that starts in between finds no source without its file.
    if (auto written = replaceFile(contentFile(uid), content); !written) return written;
    // With just the content changed, the source file keeps its inode and times, and a parsed copy
    // of it in entries_ stays valid.
    if (!isNew && after == before) return {};
    return replaceFile(sourceFile(uid), after);
}

platform::Result<void> SourceFolder::removeSignature(std::string_view uid) {
    unflushed_ = true;
    // The source goes first, the reverse of writing: if the second removal fails, a content file
    // without a source remains, and not a source without its content.
    if (auto removed = removeFile(sourceFile(uid)); !removed) return removed;
    return removeFile(contentFile(uid));
}

platform::Result<void> SourceFolder::pointIdentity(std::string_view identityUid,
                                                   std::string_view signatureUid) {
    const auto file = sourceFile(identityUid);
    // Each round starts from a new reading, so the other program's changes are kept and the
    // signature key is set on top of them. The limit ends the method when the file does not come
    // to rest.
    for (int round = 0; round < kRereads; ++round) {
        auto read = readWithStat(file);
        if (!read) return std::unexpected(read.error());
        auto keys = common::IniFile::parse(read->bytes, common::IniFile::Dialect::keyFile);
        if (!keys.fault().empty()) return failure(file, "is not a key file: " + keys.fault());
        if (!keys.hasGroup(kIdentityGroup)) return failure(file, "is not a mail identity");
        // An identity that already points there is not written again. A missing key differs from
        // an empty identifier, so in that case the key is written.
        if (keys.value(kIdentityGroup, "SignatureUid") == signatureUid) return {};
        keys.set(kIdentityGroup, "SignatureUid", signatureUid);
        unflushed_ = true;
        auto replaced = replaceIfUnchanged(file, *read, keys.text());
        if (!replaced) return std::unexpected(replaced.error());
        if (*replaced) return {};
    }
    return failure(file, "keeps changing while the agent changes it");
}

platform::Result<void> SourceFolder::flush() {
    // Without a write since the last flush there is nothing to do, which spares sessions that just
    // read the cost of syncing a whole file system.
    if (!unflushed_) return {};
    unflushed_ = false;
    // One flush of the file system writes every file and the folders' names at once.
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return systemFailure(folder_, "cannot open");
    const bool synced = ::syncfs(fd) == 0;
    // close may overwrite errno, so the outcome of syncfs is saved before it and restored for the
    // message.
    const int error = errno;
    ::close(fd);
    if (!synced) {
        errno = error;
        return systemFailure(folder_, "cannot flush");
    }
    return {};
}

}  // namespace quillary::mailclient::evolution
