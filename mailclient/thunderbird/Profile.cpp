#include "mailclient/thunderbird/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mailclient/common/AddressMatch.h"
#include "platform/Files.h"

namespace quillary::mailclient::thunderbird {

namespace {

std::string stringPref(const PrefMap& prefs, std::string_view name) {
    auto found = prefs.find(name);
    if (found == prefs.end()) return {};
    const std::string* text = std::get_if<std::string>(&found->second);
    return text != nullptr ? *text : std::string();
}

// A comma-separated list preference ("account1,account2"), blanks dropped.
std::vector<std::string> listPref(const PrefMap& prefs, std::string_view name) {
    std::vector<std::string> items;
    const std::string text = stringPref(prefs, name);
    // at may equal text.size(), where a trailing comma leaves one last empty item: "a, ,b," gives
    // a and b. The first erase empties an item of blanks, and npos + 1 = 0 then makes the second
    // one harmless.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) items.push_back(std::move(item));
        at = end + 1;
    }
    return items;
}

std::vector<std::string> identitiesOf(const PrefMap& prefs, std::string_view account) {
    return listPref(prefs, "mail.account." + std::string(account) + ".identities");
}

}  // namespace

Profile::Profile(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool Profile::inUse() const { return !holder().empty(); }

std::string Profile::holder() const {
    const auto lock = folder_ / ".parentlock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never a FIFO's wait
    if (fd < 0) return {};
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    if (!held) return {};
    // A process id alone may come back for another process; with its start time it does not.
    std::string id = std::to_string(probe.l_pid);
    auto stat = platform::readWholeFile("/proc/" + id + "/stat");
    if (!stat) return id;
    const auto close = stat->rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos) return id;
    std::size_t field = 3;  // `at` is the blank before this field
    std::size_t at = close + 1;
    while (at < stat->size() && field < 22) {
        at = stat->find(' ', at + 1);
        if (at == std::string::npos) return id;
        ++field;
    }
    const auto end = stat->find(' ', at + 1);
    return id + "@" + stat->substr(at + 1, end == std::string::npos ? end : end - at - 1);
}

platform::Result<void> Profile::checkReplaceable(const std::filesystem::path& file) {
    auto target = platform::writeTarget(file);
    if (!target) return std::unexpected(target.error());
    struct stat info {};
    if (::stat(target->c_str(), &info) != 0) {
        // Nothing is there yet, so there is no owner or mode to respect.
        if (errno == ENOENT) return {};
        return std::unexpected(platform::Error::fromErrno(errno, file.string(), "cannot inspect"));
    }
    // Checked by owner and mode, not access(): root may write anything, and should not here.
    if (info.st_uid != ::geteuid())
        return std::unexpected(platform::Error{
            EACCES, file.string(),
            "belongs to another user (uid " + std::to_string(info.st_uid) +
                "), so the agent leaves it as it is: an administrator may manage it"});
    // Only the owner's bit counts, as the owner was matched above: mode 0444 is refused, 0644
    // passes.
    if ((info.st_mode & S_IWUSR) == 0)
        return std::unexpected(platform::Error{
            EACCES, file.string(),
            "is read-only, so the agent leaves it as it is: an administrator may manage it"});
    return {};
}

platform::Result<std::string> Profile::readText(const std::filesystem::path& file) {
    auto text = platform::readWholeFile(file);
    if (!text && text.error().code == ENOENT) return std::string();
    return text;
}

platform::Result<PrefMap> Profile::readPrefs(std::optional<std::string_view> userJs) const {
    auto prefs = readText(prefsJs());
    if (!prefs) return std::unexpected(prefs.error());
    if (userJs) return mergePrefs({*prefs, *userJs});
    auto user = readText(this->userJs());
    if (!user) return std::unexpected(user.error());
    return mergePrefs({*prefs, *user});
}

std::string identityPref(std::string_view identity, std::string_view pref) {
    return "mail.identity." + std::string(identity) + "." + std::string(pref);
}

std::optional<std::string> defaultIdentity(const PrefMap& prefs) {
    const auto accounts = listPref(prefs, "mail.accountmanager.accounts");
    const std::string chosen = stringPref(prefs, "mail.accountmanager.defaultaccount");
    // An unset default is empty text and matches no account, because listPref() drops empty items.
    // A default account without identities falls through to the first listed account that has
    // some.
    if (std::find(accounts.begin(), accounts.end(), chosen) != accounts.end()) {
        const auto identities = identitiesOf(prefs, chosen);
        if (!identities.empty()) return identities.front();
    }
    for (const std::string& account : accounts) {
        const auto identities = identitiesOf(prefs, account);
        if (!identities.empty()) return identities.front();
    }
    return std::nullopt;
}

std::vector<std::string> listedIdentities(const PrefMap& prefs) {
    std::vector<std::string> all;
    for (const std::string& account : listPref(prefs, "mail.accountmanager.accounts"))
        for (std::string& identity : identitiesOf(prefs, account))
            if (std::find(all.begin(), all.end(), identity) == all.end())
                all.push_back(std::move(identity));
    return all;
}

std::string identityAddress(const PrefMap& prefs, std::string_view identity) {
    return stringPref(prefs, identityPref(identity, "useremail"));
}

std::vector<std::string> identitiesWithAddress(const PrefMap& prefs, std::string_view address) {
    if (address.empty()) return {};
    std::vector<std::string> candidates;
    if (auto first = defaultIdentity(prefs)) candidates.push_back(*first);
    for (const std::string& account : listPref(prefs, "mail.accountmanager.accounts"))
        for (std::string& identity : identitiesOf(prefs, account)) candidates.push_back(identity);
    std::vector<std::string> matching;
    for (const std::string& identity : candidates) {
        if (std::find(matching.begin(), matching.end(), identity) != matching.end()) continue;
        if (common::sameAddress(identityAddress(prefs, identity), address))
            matching.push_back(identity);
    }
    return matching;
}

}  // namespace quillary::mailclient::thunderbird
