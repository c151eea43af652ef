#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/BinaryPropertyList.h"
#include "platform/Bundle.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TimeFormat.h"

namespace quillary::platform {

namespace {

// A holder keeps the lock on the file beside the defaults for one read, change and flushed
// write: milliseconds, or a few seconds on a disk that is busy flushing.
constexpr auto kLockPatience = std::chrono::seconds(10);

// The lock for one read-modify-write. A holder that never lets go (a stopped process) is waited
// for a bounded time only: the change is then written without the lock, and the warning says so.
// A wait that `interrupted` ends sets `givenUp`: nothing is to be written then.
std::optional<FileLock> lockDefaults(const std::filesystem::path& file,
                                     const std::function<void(std::string)>& warn,
                                     const std::function<bool()>& interrupted, bool& givenUp) {
    auto lock = FileLock::acquire(file, kLockPatience, 0600, interrupted);
    if (lock) return std::move(*lock);
    const int code = lock.error().code;
    if (code == EINTR) {
        givenUp = true;
        warn("Warning: user defaults " + file.string() +
             " not written: the agent is terminating while another process holds its lock");
        return std::nullopt;
    }
    // Without the folder the write fails as well, and says so itself.
    if (code == ENOENT || code == ENOTDIR) return std::nullopt;
    if (code == EWOULDBLOCK)
        warn("Warning: user defaults lock " + file.string() +
             " is held by another process; writing without it");
    else
        warn("Warning: user defaults lock " + file.string() + " cannot be opened (" +
             lock.error().message + "); writing without it");
    return std::nullopt;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool UserDefaults::Version::operator==(const Version& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

UserDefaults::UserDefaults(std::filesystem::path file, WarningSink warn,
                           std::function<bool()> interrupted)
    : file_(std::move(file)), warn_(std::move(warn)), interrupted_(std::move(interrupted)) {}

std::filesystem::path UserDefaults::standardPath(const Bundle& bundle) {
    std::string identifier = bundle.identifier();
    // The identifier names a file: keep it to one plain path component.
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
        identifier == "..")
        identifier = "com.corvane.quillary.agent";
    return userLibraryDirectory() / "Preferences" / (identifier + ".plist");
}

void UserDefaults::warn(const std::string& message) const {
    if (warn_) warn_(message);
}

UserDefaults::Version UserDefaults::currentVersion() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) return {};
    return Version{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

void UserDefaults::refresh() {
    const Version version = currentVersion();
    if (loaded_ && *loaded_ == version) return;
    values_ = read(version);
    loaded_ = version;
}

PlistValue::Dict UserDefaults::read(const Version& version) {
    if (!version.exists) {
        binary_ = false;
        return {};
    }
    binary_ = false;
    // Read as readPropertyListFile reads, keeping the form to write back in.
    auto bytes = readWholeFile(file_);
    Result<PlistValue> value = std::unexpected(Error{});
    if (bytes) {
        value = parsePropertyList(*bytes);
        if (!value) value = std::unexpected(Error{0, file_.string(), value.error().message});
    } else {
        value = std::unexpected(bytes.error());
    }
    if (value) {
        if (auto* dict = value->get<PlistValue::Dict>()) {
            binary_ = isBinaryPropertyList(*bytes);
            return std::move(*dict);
        }
    }
    if (keptAside_ && *keptAside_ == version) return {};  // kept and reported already
    keptAside_ = version;
    const std::string reason = value ? "its root is not a dictionary" : value.error().message;
    // Keep the unreadable file before a later write replaces it.
    std::filesystem::path copy = file_;
    copy += ".unreadable-" + formatTime(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    std::error_code error;
    std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
        warn("Warning: user defaults " + file_.string() + " could not be read (" + reason +
             ") and no copy could be kept (" + error.message() + "); starting empty");
    } else {
        warn("Warning: user defaults " + file_.string() + " could not be read (" + reason +
             "); kept a copy as " + copy.string() + " and starting empty");
    }
    return {};
}

bool UserDefaults::save(const PlistValue::Dict& values) {
    // In the form the file was read in: a binary file holds what XML cannot (a date's fraction
    // of a second); failing that, in the other form, so the agent's own keys are never lost.
    const PlistValue root(values);
    auto encoded = binary_ ? writeBinaryPropertyList(root) : toXmlPropertyList(root);
    if (!encoded) {
        auto other = binary_ ? toXmlPropertyList(root) : writeBinaryPropertyList(root);
        if (!other) {
            warn("Warning: user defaults could not be encoded: " + encoded.error().message);
            return false;
        }
        warn(std::string("Warning: user defaults written as a ") + (binary_ ? "XML" : "binary") +
             " property list, as the " + (binary_ ? "binary" : "XML") +
             " form cannot hold them: " + encoded.error().message);
        encoded = std::move(other);
    }
    auto written = writeFileAtomically(file_, *encoded);
    if (!written) {
        warn("Warning: user defaults could not be written: " + written.error().describe());
        return false;
    }
    return true;
}

std::optional<PlistValue> UserDefaults::objectForKey(std::string_view key) {
    refresh();
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) {
    refresh();
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    if (const auto* text = found->second.get<std::string>()) return *text;
    return std::nullopt;
}

bool UserDefaults::setObject(std::string_view key, PlistValue value) {
    [[maybe_unused]] auto created = createPrivateDirectories(file_.parent_path());
    std::filesystem::path lockFile = file_;
    lockFile += ".lock";
    bool givenUp = false;
    const auto lock = lockDefaults(
        lockFile, [this](const std::string& message) { warn(message); }, interrupted_, givenUp);
    if (givenUp) return false;
    // A writer killed between its temporary file and the rename left the file behind.
    removeStaleTemporaries(file_);
    // The file's content now, not what this process read earlier: another writer may have
    // changed other keys since.
    const Version version = currentVersion();
    PlistValue::Dict values = read(version);
    // Rewriting and flushing what the file holds already would change nothing.
    if (const auto held = values.find(key); held != values.end() && held->second == value) {
        values_ = std::move(values);
        loaded_ = version;
        return true;
    }
    values.insert_or_assign(std::string(key), std::move(value));
    const bool saved = save(values);
    values_ = std::move(values);
    // Taken under the lock, so no other writer's version can be mistaken for this one.
    loaded_ = saved ? currentVersion() : version;
    return saved;
}

bool UserDefaults::setString(std::string_view key, std::string value) {
    return setObject(key, PlistValue(std::move(value)));
}

bool UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& values) {
    PlistValue::Array array;
    array.reserve(values.size());
    for (const auto& value : values) array.emplace_back(value);
    return setObject(key, PlistValue(std::move(array)));
}

}  // namespace quillary::platform
