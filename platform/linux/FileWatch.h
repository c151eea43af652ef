#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Error.h"

namespace quillary::platform {

/// Notices when any of a few files appears, changes or goes, without polling: inotify watches
/// the folder of each file or, while that does not exist, its nearest existing ancestor
/// (creating no folder), and likewise the folder of every link on the way to the file that a
/// symbolic link names, so an edit of a linked file or a dangling link's target appearing counts.
/// What a file is (present or not, its mode and owner, its content) is taken at construction; a
/// file counts as changed when it is no longer that, so an editor's rename, an upgrade's
/// replacement, a change of mode and a removal all count, while an event that changes nothing does
/// not, nor does a file rewritten with the same content (a configuration tool that rewrites it on
/// every run, a package reinstalled at the same version). The content is read again only when the
/// file's inode, size or times have changed, a bounded slice at a time.
class FileWatch {
  public:
    /// How long events must have stopped before the files are compared: an editor, a copy or a
    /// package manager writes in several steps, and only the final form counts.
    static constexpr std::chrono::milliseconds kSettle{1000};
    /// A content limit that reads a file to its end.
    static constexpr std::size_t kWholeFile = static_cast<std::size_t>(-1);

    /// Takes the files' state now and starts watching; when inotify cannot be had, ok() is false
    /// and error() says why. `contentLimits[i]` bounds how much of `files[i]` is read (missing
    /// entries: kWholeFile); a larger file is compared by its inode, size and times alone.
    explicit FileWatch(std::vector<std::filesystem::path> files,
                       std::vector<std::size_t> contentLimits = {});
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    ~FileWatch();

    bool ok() const { return inotify_ >= 0; }
    const Error& error() const { return error_; }
    /// The files watched, in the order given.
    const std::vector<std::filesystem::path>& files() const { return files_; }

    /// A file that is no longer what it was.
    struct Change {
        std::filesystem::path file;
        bool existed = false;  // at construction
        bool exists = false;   // now
    };

    /// Blocks until a file differs from its state at construction and says which, or returns
    /// nothing as soon as `stopFd` (-1: none) is readable or when the watch is not ok().
    std::optional<Change> waitForChange(int stopFd);

    /// The first file that differs from its state at construction now; nothing when none does.
    std::optional<Change> changed();

  private:
    // What stat() says; when it is unchanged the file is taken to be.
    struct Metadata {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;
        std::int64_t statusChanged = 0;
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
        bool operator==(const Metadata&) const = default;
    };
    struct State {
        Metadata metadata;
        std::optional<std::size_t> digest;  // of the content; nothing when it cannot be read
    };
    static Metadata metadataOf(const std::filesystem::path& file);
    static std::optional<std::size_t> digestOf(const std::filesystem::path& file,
                                               std::size_t limit);
    std::size_t limitOf(std::size_t at) const;
    void watchFolders();
    // Reads the pending events; false when the descriptor failed.
    bool drain();

    std::vector<std::filesystem::path> files_;
    std::vector<std::size_t> limits_;
    std::vector<State> states_;
    int inotify_ = -1;
    Error error_;
};

}  // namespace quillary::platform
