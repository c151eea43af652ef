#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Error.h"
#include "platform/linux/FileWatch.h"

namespace quillary::desktop {

/// What makes a running agent start afresh: a settings file it looked for appears, changes or
/// goes, or its program, one of its private libraries or a file of its bundle is replaced (an
/// upgrade). A change counts once the files have stayed the same for FileWatch::kSettle. Settings
/// are read once per process, so the agent follows a change by re-executing itself. Watches on a
/// thread of its own, which sleeps in the kernel until something changes.
class RestartWatch {
  public:
    /// Called once, on the watch's thread, with why the agent should start afresh.
    using Handler = std::function<void(const std::string& reason)>;

    /// Watches `settings` (the files the agent looked for; no more of each is read than the
    /// settings reader takes), the program `program`, its private `libraries` and the bundle's
    /// `bundleFiles`. When the files cannot be watched, watching() is false and error() says why.
    RestartWatch(std::vector<std::filesystem::path> settings, std::filesystem::path program,
                 std::vector<std::filesystem::path> libraries,
                 std::vector<std::filesystem::path> bundleFiles, Handler onChange);
    RestartWatch(const RestartWatch&) = delete;
    RestartWatch& operator=(const RestartWatch&) = delete;
    /// Stops the thread.
    ~RestartWatch();

    bool watching() const { return watch_.ok(); }
    const platform::Error& error() const { return watch_.error(); }

    /// Why a change of `change.file` restarts the agent, as its log says it. Never fails.
    std::string reasonFor(const platform::FileWatch::Change& change) const;

    /// The settings files the agent looks for in `sources` order, up to the first that exists
    /// (the one it uses); all of them when none does. Never fails.
    static std::vector<std::filesystem::path> settingsFilesLookedFor(
        const std::vector<std::filesystem::path>& candidates);

  private:
    static std::vector<std::filesystem::path> joined(
        const std::vector<std::filesystem::path>& settings, const std::filesystem::path& program,
        const std::vector<std::filesystem::path>& libraries,
        const std::vector<std::filesystem::path>& bundleFiles);

    std::size_t settingsCount_;
    std::size_t librariesCount_;
    std::filesystem::path program_;
    platform::FileWatch watch_;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    std::thread thread_;
};

}  // namespace quillary::desktop
