/*
 * Stores each named signature as one file, whose file name is derived from the signature's name
 * and whose bytes repeat that name before the content. A lookup decodes the file and accepts it
 * only when the name inside matches, so a digest collision or a damaged file counts as no
 * signature. write() and remove() look through read() first, to leave the disk alone when there is
 * nothing to do. Nothing is cached and no lock is taken here: each call works on the folder as it
 * is at that moment.
 */
#include "mailclient/kmail/SignatureLibrary.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "mailclient/SignatureDigest.h"
#include "platform/Files.h"

namespace quillary::mailclient::kmail {

namespace {

constexpr std::string_view kExtension = ".sig";

// Counting the name's bytes lets a name hold newlines or digits without blurring where the content
// starts: "Work" with "Hi" becomes "4\nWorkHi".
std::string encode(std::string_view name, std::string_view content) {
    return std::to_string(name.size()) + "\n" + std::string(name) + std::string(content);
}

}  // namespace

SignatureLibrary::SignatureLibrary(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path SignatureLibrary::fileFor(std::string_view name) const {
    // read(), write(), remove() and all() rely on the same mapping; changing it would hide the
    // files already stored.
    std::string stem = mailclient::signatureDigest(name);
    std::replace(stem.begin(), stem.end(), ':', '-');
    return folder_ / (stem + std::string(kExtension));
}

std::optional<std::pair<std::string, std::string>> SignatureLibrary::decode(
    std::string_view bytes) {
    const auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + newline, length);
    // The digits must fill the whole first line, so "4x" or an empty line is refused. The length
    // is compared with what is left after the newline, not added to an offset, as a huge number
    // could overflow the sum. In "4\nWorkHi", 8 - 1 - 1 = 6 bytes are left: 4 for the name, then
    // "Hi".
    if (error != std::errc() || end != bytes.data() + newline ||
        length > bytes.size() - newline - 1)
        return std::nullopt;
    return std::pair(std::string(bytes.substr(newline + 1, length)),
                     std::string(bytes.substr(newline + 1 + length)));
}

platform::Result<std::optional<std::string>> SignatureLibrary::read(std::string_view name) const {
    const auto file = fileFor(name);
    auto bytes = platform::readWholeFile(file);
    if (!bytes) {
        if (bytes.error().code == ENOENT || bytes.error().code == ENOTDIR)
            return std::optional<std::string>();
        return std::unexpected(bytes.error());
    }
    auto held = decode(*bytes);
    // Another name with the same digest cannot be told apart from a damaged file: neither is it.
    if (!held || held->first != name) return std::optional<std::string>();
    return std::optional<std::string>(std::move(held->second));
}

platform::Result<bool> SignatureLibrary::write(std::string_view name, std::string_view content) {
    auto held = read(name);
    // A failed read is not reported here: it leads to a fresh write, as a damaged file does.
    if (held && *held && **held == content) return false;
    if (auto made = platform::createPrivateDirectories(folder_); !made)
        return std::unexpected(made.error());
    if (auto written = platform::writeFileAtomically(fileFor(name), encode(name, content),
                                                     platform::Durability::flushed, 0600);
        !written)
        return std::unexpected(written.error());
    return true;
}

platform::Result<void> SignatureLibrary::remove(std::string_view name) {
    auto held = read(name);
    if (!held) return std::unexpected(held.error());
    if (!*held) return {};
    const auto file = fileFor(name);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(platform::Error::fromErrno(errno, file.string(), "cannot remove"));
    return platform::flushFolder(folder_);
}

platform::Result<void> SignatureLibrary::removeAll() {
    std::error_code error;
    bool removed = false;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        // Goes by the extension alone, without decoding, so damaged signature files are removed
        // too.
        if (entry->path().extension() != kExtension) continue;
        if (::unlink(entry->path().c_str()) != 0 && errno != ENOENT)
            return std::unexpected(
                platform::Error::fromErrno(errno, entry->path().string(), "cannot remove"));
        removed = true;
    }
    // A missing folder ends the loop at once with this error and counts as empty.
    if (error && error != std::errc::no_such_file_or_directory)
        return std::unexpected(platform::Error{error.value(), folder_.string(),
                                               "cannot read the folder: " + error.message()});
    return removed ? platform::flushFolder(folder_) : platform::Result<void>();
}

platform::Result<std::vector<std::pair<std::string, std::string>>> SignatureLibrary::all() const {
    std::vector<std::pair<std::string, std::string>> signatures;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() != kExtension) continue;
        auto bytes = platform::readWholeFile(entry->path());
        if (!bytes) {
            if (bytes.error().code == ENOENT) continue;  // removed since the folder was listed
            return std::unexpected(bytes.error());
        }
        // A valid file copied under another file name is skipped, so a name is listed at most
        // once.
        if (auto held = decode(*bytes); held && fileFor(held->first) == entry->path())
            signatures.push_back(std::move(*held));
    }
    if (error && error != std::errc::no_such_file_or_directory)
        return std::unexpected(platform::Error{error.value(), folder_.string(),
                                               "cannot read the folder: " + error.message()});
    return signatures;
}

}  // namespace quillary::mailclient::kmail
