/*
 * Keeps signatures as HTML files in one folder, where the file name has to lead back to the
 * signature name. A name is encoded into a stem, which fileFor() turns into a path, going through
 * hash slots and side files when the stem is too long; reads, writes and single removals start
 * from that path. The retired list is read from the disk again whenever it is needed, so no copy
 * in memory can grow stale. Written signatures wait for flush(), which the destructor calls at the
 * latest, while removals and changes to the list are flushed as they happen.
 */
#include "mailclient/thunderbird/SignatureFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <system_error>

#include "platform/Files.h"
#include "platform/Text.h"

namespace quillary::mailclient::thunderbird {

namespace {

constexpr std::string_view kSignatureExtension = ".html";
constexpr std::string_view kNameExtension = ".name";
// The list of retired signature files, one file name a line. No encoded name begins with ".".
constexpr std::string_view kRetiredList = ".retired";
// NAME_MAX is 255 bytes: ".html" takes five of them, and the temporary file of an atomic write
// adds seven more.
constexpr std::size_t kMaxStem = 243;
// A shortened stem: at most this much of the encoding, "~", 16 hex digits and a slot number.
constexpr std::size_t kShortenedPrefix = 200;
// Hash collisions of 64 bits do not happen in practice; a few slots make them harmless anyway.
constexpr int kSlots = 16;

// Lower case on purpose: hexDigit() refuses A to F, and a file system that ignores case could not
// keep two spellings apart.
constexpr char kHex[] = "0123456789abcdef";

// A signature file is replaced at once (a killed process loses nothing) and reaches the disk
// with the others at flush(): a flush per file cost more than the rest of an update.
constexpr platform::Durability kDurability = platform::Durability::replacedOnly;

// A 64-bit hash that mixes in one byte at a time, XOR before multiply. Its result is part of file
// names on the disk, so a change here would make fileFor() look for stored long names under other
// stems.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // flip the upper bits of the hash, giving the same name different files on different
        // platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The value of a lower-case hex digit, or -1 for anything else. Upper-case digits count as wrong,
// so "_C3" is no second spelling of "_c3".
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Puts the path in the error's place field and the system's text behind `what`, as in "cannot
// remove: Permission denied".
std::unexpected<platform::Error> fileError(const std::filesystem::path& file,
                                           const std::error_code& error, const std::string& what) {
    return std::unexpected(
        platform::Error{error.value(), file.string(), what + ": " + error.message()});
}

// The stem of slot `slot` of a long name.
std::string shortenedStem(std::string_view name, std::string_view encoded, int slot) {
    // Cut at a whole token, never inside "_xx" or "^x".
    std::size_t cut = kShortenedPrefix;
    // With "_c3" at positions 198 to 200, a cut at 200 would keep "_c". Position 198 holds the
    // "_", so the cut moves to 199 and then to 198, in front of the token. The indexes are in
    // range because fileFor() comes here only with encodings longer than 243.
    while (cut > 0 && (encoded[cut - 1] == '_' || encoded[cut - 1] == '^' ||
                       (cut >= 2 && encoded[cut - 2] == '_')))
        --cut;
    std::string stem(encoded.substr(0, cut));
    stem += '~';
    // The hash covers the whole unencoded name, so long names that share their first 200 encoded
    // characters still get different stems.
    const std::uint64_t hash = fnv1a(name);
    for (int shift = 60; shift >= 0; shift -= 4) stem += kHex[(hash >> shift) & 0xF];
    // Slot 0 has no suffix. The longest stem is 200 + 1 + 16 + 3 ("-15") = 220 characters, within
    // kMaxStem.
    if (slot > 0) stem += "-" + std::to_string(slot);
    return stem;
}

}  // namespace

// Works byte by byte, without regard to character sets: "Max M" becomes "^max+^m", and a two-byte
// UTF-8 letter such as C3 A9 becomes "_c3_a9". The stem can be up to three times as long as the
// name. Neither "." nor "~" is ever produced, which the rest of the code uses to tell shortened
// stems and the retired list from plain encodings.
std::string encodeSignatureName(std::string_view name) {
    if (name.empty()) return "_";
    std::string stem;
    stem.reserve(name.size());
    for (const char c : name) {
        // Unsigned, so that the shift below yields 0 to 15 and stays inside kHex for bytes from
        // 0x80 up.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            stem += c;
        } else if (c >= 'A' && c <= 'Z') {
            stem += '^';
            stem += platform::asciiLower(c);
        } else if (c == ' ') {
            stem += '+';
        } else {
            stem += '_';
            stem += kHex[byte >> 4];
            stem += kHex[byte & 0xF];
        }
    }
    return stem;
}

// Strict on purpose: a stem that encodeSignatureName() would not produce is refused, which lets
// removeAll() and names() pass over many foreign files. "Notes" fails at its upper-case "N", and a
// shortened stem fails at its "~".
std::optional<std::string> decodeSignatureName(std::string_view stem) {
    if (stem == "_") return std::string();
    if (stem.empty()) return std::nullopt;
    std::string name;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const char c = stem[i];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            name += c;
        } else if (c == '+') {
            name += ' ';
        } else if (c == '^') {
            // An escape cut off at the end, or "^" before something other than a letter, is no
            // encoding. The length test has to come first, since stem[i + 1] would otherwise be
            // read past the end.
            if (i + 1 >= stem.size() || stem[i + 1] < 'a' || stem[i + 1] > 'z') return std::nullopt;
            name += static_cast<char>(stem[++i] - 'a' + 'A');
        } else if (c == '_') {
            if (i + 2 >= stem.size()) return std::nullopt;
            const int high = hexDigit(stem[i + 1]);
            const int low = hexDigit(stem[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // Re-encoding the byte shows whether it needed the escape. "_41" gives "A", whose
            // encoding is "^a", so it is refused; "_c3" encodes back to "_c3" and passes.
            const char decoded = static_cast<char>(high * 16 + low);
            // Only the bytes the encoding escapes: anything else has one spelling only.
            if (encodeSignatureName(std::string_view(&decoded, 1)).front() != '_' ||
                decoded == '\0')
                return std::nullopt;
            name += decoded;
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return name;
}

SignatureFolder::SignatureFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

// A destructor cannot report a failure, so the result is dropped. A caller that has to know
// whether the signatures reached the disk calls flush() itself first.
SignatureFolder::~SignatureFolder() { (void)flush(); }

// A missing list means that nothing is retired. Any other read failure is passed on, because
// taking it for an empty list would bring retired signatures back into force.
platform::Result<std::vector<std::string>> SignatureFolder::retired() const {
    std::vector<std::string> files;
    auto text = platform::readWholeFile(folder_ / kRetiredList);
    if (!text) {
        if (text.error().code == ENOENT) return files;
        return std::unexpected(text.error());
    }
    // For "a.html\nb.html\n" the newlines are at 6 and 13, so the entries start at 0 and 7 and the
    // loop ends at 14. Empty lines are skipped, and a last line without a newline still counts.
    for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        if (end > at) files.push_back(text->substr(at, end - at));
        at = end + 1;
    }
    return files;
}

// Replaces the whole list. An empty one is stored as no file at all, the state that retired()
// reads as empty.
platform::Result<void> SignatureFolder::saveRetired(const std::vector<std::string>& files) {
    if (files.empty()) return removeFile(folder_ / kRetiredList);
    std::string text;
    for (const std::string& file : files) text += file + "\n";
    // Flushed at once: a lost list would leave files behind for good.
    return platform::writeFileAtomically(folder_ / kRetiredList, text);
}

platform::Result<bool> SignatureFolder::isRetired(const std::filesystem::path& file) const {
    auto files = retired();
    if (!files) return std::unexpected(files.error());
    return std::find(files->begin(), files->end(), file.filename().string()) != files->end();
}

// A file that is not on the list costs one read and no write, which keeps the usual write() of a
// signature free of the flushed save.
platform::Result<void> SignatureFolder::unretire(const std::filesystem::path& file) {
    auto files = retired();
    if (!files) return std::unexpected(files.error());
    const auto at = std::find(files->begin(), files->end(), file.filename().string());
    if (at == files->end()) return {};
    files->erase(at);
    return saveRetired(*files);
}

// A file that is already gone is a success, since std::filesystem::remove() reports no error for
// it. saveRetired() and removeRetired() rely on this.
platform::Result<void> SignatureFolder::removeFile(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) return fileError(file, error, "cannot remove");
    return {};
}

// A short name maps to its file without touching the disk. For a long one the ".name" files
// decide: the slot whose side file holds exactly this name is the right one, whether or not the
// signature file exists yet.
platform::Result<std::filesystem::path> SignatureFolder::fileFor(std::string_view name) const {
    const std::string encoded = encodeSignatureName(name);
    if (encoded.size() <= kMaxStem) return folder_ / (encoded + std::string(kSignatureExtension));
    // The first free slot is only remembered, and the search goes on. If slot 0 was freed by a
    // removal while this name sits in slot 1, stopping at slot 0 would lose sight of the stored
    // signature and create a second one.
    std::optional<std::filesystem::path> free;
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::string stem = shortenedStem(name, encoded, slot);
        const auto side = folder_ / (stem + std::string(kNameExtension));
        auto held = platform::readWholeFile(side);
        if (held && *held == name) return folder_ / (stem + std::string(kSignatureExtension));
        // An unreadable side file may belong to this very name, so its slot can be taken neither
        // as free nor as another's.
        if (!held && held.error().code != ENOENT) return std::unexpected(held.error());
        if (!held && !free) free = folder_ / (stem + std::string(kSignatureExtension));
    }
    if (free) return *free;
    return std::unexpected(platform::Error{
        0, folder_.string(), "every file name for a signature of that name is taken"});
}

platform::Result<std::optional<std::string>> SignatureFolder::read(std::string_view name) const {
    auto file = fileFor(name);
    if (!file) return std::unexpected(file.error());
    auto content = platform::readWholeFile(*file);
    if (!content) {
        if (content.error().code == ENOENT) return std::optional<std::string>();
        return std::unexpected(content.error());
    }
    // Asked after the content was found, so a missing signature never needs the list. The file of
    // a retired one is still there, and this check alone makes it read as absent.
    auto gone = isRetired(*file);
    if (!gone) return std::unexpected(gone.error());
    if (*gone) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*content));
}

// Runs in a fixed order: folder, full name of a shortened stem, content, retired list. The list
// comes last, so a process killed in between leaves the signature retired instead of putting its
// old content back in force.
platform::Result<bool> SignatureFolder::write(std::string_view name, std::string_view content) {
    // A missing or retired signature gives an empty optional, which differs from any content, even
    // an empty one, and so is written. A failed read does not stop the call either; the steps
    // below then succeed or report their own error.
    auto old = read(name);
    if (old && *old == content) return false;
    if (auto made = platform::createPrivateDirectories(folder_); !made)
        return std::unexpected(made.error());
    auto file = fileFor(name);
    if (!file) return std::unexpected(file.error());
    // "~" marks a shortened stem: encodeSignatureName() turns a "~" in the name itself into "_7e".
    if (file->filename().string().find('~') != std::string::npos) {
        // The full name goes first, so a signature file never lacks it.
        auto side = file->parent_path() / file->stem();
        side += kNameExtension;
        if (auto written = platform::writeFileAtomically(side, name, kDurability); !written)
            return std::unexpected(written.error());
        unflushed_ = true;
    }
    if (auto written = platform::writeFileAtomically(*file, content, kDurability); !written)
        return std::unexpected(written.error());
    unflushed_ = true;
    if (auto back = unretire(*file); !back) return std::unexpected(back.error());
    return true;
}

// Retiring leaves the file and its side file in place and adds the file name to the list. Removing
// deletes the signature file before its side file, so an interruption does not leave a shortened
// stem without its full name.
platform::Result<void> SignatureFolder::remove(std::string_view name, bool retire) {
    auto file = fileFor(name);
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    if (retire) {
        if (!std::filesystem::exists(*file, error)) return {};
        auto files = retired();
        if (!files) return std::unexpected(files.error());
        const std::string kept = file->filename().string();
        // Already listed: a second entry would outlive unretire(), which erases just one.
        if (std::find(files->begin(), files->end(), kept) != files->end()) return {};
        files->push_back(kept);
        if (auto saved = saveRetired(*files); !saved) return saved;
        return durablyRemoved();
    }
    bool removed = std::filesystem::remove(*file, error);
    if (error) return fileError(*file, error, "cannot remove");
    if (file->filename().string().find('~') != std::string::npos) {
        auto side = file->parent_path() / file->stem();
        side += kNameExtension;
        // The call stands before the "||" so that it runs even when the signature file was already
        // removed.
        removed = std::filesystem::remove(side, error) || removed;
        if (error) return fileError(side, error, "cannot remove");
    }
    // Otherwise the list would go on naming a file that no longer exists.
    if (auto unretired = unretire(*file); !unretired) return unretired;
    return removed ? durablyRemoved() : platform::Result<void>();
}

// Both modes share one walk through the folder. When retiring, `files` starts from the present
// list and gains the signature files not yet on it; when removing, it stays empty, so the save at
// the end deletes the list as well.
platform::Result<void> SignatureFolder::removeAll(bool retire) {
    std::error_code error;
    if (!std::filesystem::exists(folder_, error)) return {};
    std::vector<std::string> files;
    if (retire) {
        auto already = retired();
        if (!already) return std::unexpected(already.error());
        files = std::move(*already);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const auto& path = entry.path();
        const std::string stem = path.stem().string();
        // Ours is a file with one of the two extensions whose stem decodes or holds a "~". The
        // retired list has no extension, because the leading dot does not start one, and a
        // temporary's extension is longer than ".html", so both are passed over.
        const bool ours =
            (path.extension() == kSignatureExtension || path.extension() == kNameExtension) &&
            (decodeSignatureName(stem) || stem.find('~') != std::string::npos);
        if (!ours) continue;
        if (retire) {
            const std::string file = path.filename().string();
            if (path.extension() == kSignatureExtension &&
                std::find(files.begin(), files.end(), file) == files.end())
                files.push_back(file);
        } else if (auto removed = removeFile(path); !removed) {
            return removed;
        }
    }
    if (error) return fileError(folder_, error, "cannot read the folder");
    if (auto saved = saveRetired(files); !saved) return saved;
    return durablyRemoved();
}

// Collects the target names first and cleans up afterwards, so the folder does not change while it
// is being listed. The set merges several leftovers of one file into a single call.
void SignatureFolder::removeStaleTemporaries() const {
    std::error_code error;
    std::set<std::string> targets;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The last "~" separates the target from the random part: "a.html~Ab12Cd" gives "a.html".
        // Searching from the front would cut a shortened stem at its own "~".
        const auto tilde = name.rfind('~');
        if (tilde != std::string::npos && tilde > 0) targets.insert(name.substr(0, tilde));
    }
    // Each name checks its own pattern: a long name's stem holds a "~" of its own.
    for (const std::string& target : targets) platform::removeStaleTemporaries(folder_ / target);
}

// The list is cleared after the files are gone. If a removal fails or the process dies midway, the
// list still names what is left, and a repeated call passes over the files already missing.
platform::Result<void> SignatureFolder::removeRetired() {
    auto files = retired();
    if (!files) return std::unexpected(files.error());
    if (files->empty()) return {};
    for (const std::string& file : *files) {
        const auto path = folder_ / file;
        if (auto removed = removeFile(path); !removed) return removed;
        if (file.find('~') != std::string::npos) {
            auto side = path;
            side.replace_extension(kNameExtension);
            if (auto removed = removeFile(side); !removed) return removed;
        }
    }
    if (auto saved = saveRetired({}); !saved) return saved;
    return durablyRemoved();
}

platform::Result<void> SignatureFolder::durablyRemoved() const {
    // The caller writes next what no longer names the signature (the agent's user defaults): a
    // removal lost to a power cut would bring back a file nothing removes any more.
    return platform::flushFolder(folder_);
}

platform::Result<void> SignatureFolder::flush() {
    if (!unflushed_) return {};
    unflushed_ = false;
    // One flush of the file system writes every file and the folder's names at once: a flush per
    // file (inline or batched at the end) measured four times as long for 60 files of 300 KB.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return std::unexpected(platform::Error::fromErrno(errno, folder_.string(), "cannot open"));
    // syncfs() takes a descriptor and flushes the whole file system that holds it, so the open
    // folder stands for the files in it.
    const bool synced = ::syncfs(folder) == 0;
    // Saved at once, because close() may overwrite errno.
    const int failure = errno;
    ::close(folder);
    if (!synced)
        return std::unexpected(
            platform::Error::fromErrno(failure, folder_.string(), "cannot flush"));
    return {};
}

// Retired files are left out by file name, as in read(). A plain stem is decoded; a shortened one
// cannot be, so its name comes from the side file, and the signature is left out when that cannot
// be read.
platform::Result<std::vector<std::string>> SignatureFolder::names() const {
    std::vector<std::string> all;
    std::error_code error;
    if (!std::filesystem::exists(folder_, error)) return all;
    auto gone = retired();
    if (!gone) return std::unexpected(gone.error());
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const auto& path = entry.path();
        if (path.extension() != kSignatureExtension) continue;
        if (std::find(gone->begin(), gone->end(), path.filename().string()) != gone->end())
            continue;
        const std::string stem = path.stem().string();
        if (stem.find('~') != std::string::npos) {
            auto side = platform::readWholeFile(folder_ / (stem + std::string(kNameExtension)));
            if (side) all.push_back(std::move(*side));
        } else if (auto name = decodeSignatureName(stem)) {
            all.push_back(std::move(*name));
        }
    }
    if (error) return fileError(folder_, error, "cannot read the folder");
    // In byte order of the names, not in the file system's order of the day.
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace quillary::mailclient::thunderbird
