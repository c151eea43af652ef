#include "desktop/RestartWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Files.h"

namespace quillary::desktop {

std::vector<std::filesystem::path> RestartWatch::joined(
    const std::vector<std::filesystem::path>& settings, const std::filesystem::path& program,
    const std::vector<std::filesystem::path>& libraries,
    const std::vector<std::filesystem::path>& bundleFiles) {
    std::vector<std::filesystem::path> files = settings;
    files.push_back(program);
    files.insert(files.end(), libraries.begin(), libraries.end());
    files.insert(files.end(), bundleFiles.begin(), bundleFiles.end());
    return files;
}

RestartWatch::RestartWatch(std::vector<std::filesystem::path> settings,
                           std::filesystem::path program,
                           std::vector<std::filesystem::path> libraries,
                           std::vector<std::filesystem::path> bundleFiles, Handler onChange)
    : settingsCount_(settings.size()),
      librariesCount_(libraries.size()),
      program_(program),
      // A settings file larger than the reader takes is not read here either.
      watch_(joined(settings, program, libraries, bundleFiles),
             std::vector<std::size_t>(settings.size(), platform::kDefaultReadLimit)) {
    int fds[2];
    if (!watch_.ok() || ::pipe2(fds, O_CLOEXEC) != 0) return;
    stopRead_ = fds[0];
    stopWrite_ = fds[1];
    thread_ = std::thread([this, onChange = std::move(onChange)] {
        if (auto change = watch_.waitForChange(stopRead_)) onChange(reasonFor(*change));
    });
}

RestartWatch::~RestartWatch() {
    if (stopWrite_ < 0) return;
    const char stop = 1;
    // The byte makes stopRead_ readable, so a wait still in progress ends and join() can return.
    // The handler must not destroy this object, because its thread would then join itself.
    [[maybe_unused]] auto written = ::write(stopWrite_, &stop, 1);
    thread_.join();
    ::close(stopRead_);
    ::close(stopWrite_);
}

std::string RestartWatch::reasonFor(const platform::FileWatch::Change& change) const {
    const auto& files = watch_.files();
    std::size_t at = 0;
    while (at < files.size() && files[at] != change.file) ++at;
    if (at < settingsCount_) {
        const char* what = !change.existed ? "appeared" : change.exists ? "changed" : "was removed";
        return "the settings file " + change.file.string() + " " + what;
    }
    if (change.file == program_)
        return "the agent's program " + change.file.string() +
               (change.exists ? " was replaced (an upgrade)" : " was removed");
    if (at > settingsCount_ && at <= settingsCount_ + librariesCount_)
        return "the agent's library " + change.file.string() + " was replaced (an upgrade)";
    return "the bundle's file " + change.file.string() + " was replaced (an upgrade)";
}

std::vector<std::filesystem::path> RestartWatch::settingsFilesLookedFor(
    const std::vector<std::filesystem::path>& candidates) {
    std::vector<std::filesystem::path> looked;
    for (const auto& file : candidates) {
        looked.push_back(file);
        std::error_code error;
        // With three candidates of which the second exists, the result holds the first two. An
        // error while looking counts as a missing file.
        if (std::filesystem::exists(file, error)) break;
    }
    return looked;
}

}  // namespace quillary::desktop
