// The directory lookups over the LDAP C API, built as a module of their own: the LDAP and TLS
// libraries are mapped only by an agent that looks its server up in the directory.

#include <fcntl.h>
#include <ldap.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/Termination.h"
#include "platform/Text.h"
#include "server/DirectoryLookup.h"

namespace quillary {

namespace {

// Cuts a lookup short after its time limit, or at once when termination is requested, by
// shutting its socket down, which wakes any blocking read or write inside the library (the
// TLS handshake included). A connect still in progress has no socket yet: the termination
// signal is sent again to the looking-up thread, whose interrupted wait then fails.
class Watchdog {
  public:
    enum class Reason { none, timeLimit, termination };

    explicit Watchdog(std::chrono::duration<double> limit) : lookupThread_(::pthread_self()) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this, limit] { watch(limit); });
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        if (thread_.joinable()) {
            const char byte = 0;
            [[maybe_unused]] ssize_t ignored = ::write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    bool started() const { return thread_.joinable(); }

    // Called from the library's connect callback with the new connection's socket.
    void adopt(int fd) {
        std::lock_guard lock(mutex_);
        socket_ = fd;
        if (reason_ != Reason::none) ::shutdown(fd, SHUT_RDWR);
    }
    void forget() {
        std::lock_guard lock(mutex_);
        socket_ = -1;
    }
    // Why the lookup was cut short. The signal itself can end the library's wait before the
    // watchdog has woken, so a pending termination request counts too.
    Reason reason() {
        std::lock_guard lock(mutex_);
        if (reason_ == Reason::none && platform::terminationRequested()) return Reason::termination;
        return reason_;
    }

  private:
    void watch(std::chrono::duration<double> limit) {
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
        pollfd watched[2] = {{wake_[0], POLLIN, 0}, {platform::terminationWaitFd(), POLLIN, 0}};
        const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
        Reason reason = Reason::timeLimit;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int ready = ::poll(watched, count,
                                     static_cast<int>(std::max<long long>(
                                         0, std::min<long long>(left.count(), 1 << 30))));
            if (ready < 0 && errno == EINTR) continue;
            if (watched[0].revents != 0) return;  // the lookup ended first
            if (count == 2 && watched[1].revents != 0) {
                reason = Reason::termination;
                break;
            }
            if (ready == 0 && std::chrono::steady_clock::now() >= deadline) break;
        }
        std::lock_guard lock(mutex_);
        reason_ = reason;
        if (socket_ >= 0) {
            ::shutdown(socket_, SHUT_RDWR);
        } else if (reason == Reason::termination) {
            interruptLookupThread();
        }
    }

    // Only while the agent's own handler is installed: the default action would end the
    // process without its last log entry.
    void interruptLookupThread() const {
        struct sigaction current {};
        if (::sigaction(SIGTERM, nullptr, &current) != 0) return;
        if ((current.sa_flags & SA_SIGINFO) == 0 &&
            (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN))
            return;
        ::pthread_kill(lookupThread_, SIGTERM);
    }

    std::mutex mutex_;
    Reason reason_ = Reason::none;
    int socket_ = -1;
    int wake_[2] = {-1, -1};
    pthread_t lookupThread_;
    std::thread thread_;
};

int onConnect(LDAP* ld, Sockbuf* sb, LDAPURLDesc*, struct sockaddr*, struct ldap_conncb* context) {
    int fd = -1;
    if (ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd) == 1 && fd >= 0) {
        // With a network time-out the TLS handshake polls a non-blocking socket and spins on
        // EAGAIN. The connect is done: drop the time-out so the handshake blocks, and let the
        // watchdog end it.
        timeval none{-1, 0};  // "no time-out"; a null pointer is refused
        ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &none);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        static_cast<Watchdog*>(context->lc_arg)->adopt(fd);
    }
    return 0;
}

void onDisconnect(LDAP*, Sockbuf*, struct ldap_conncb* context) {
    static_cast<Watchdog*>(context->lc_arg)->forget();
}

platform::Error failure(const char* step, int code, Watchdog::Reason reason,
                        std::chrono::duration<double> limit) {
    std::string text = std::string(ldap_err2string(code)) + " (" + std::to_string(code) + ")";
    switch (reason) {
        case Watchdog::Reason::none:
            break;
        case Watchdog::Reason::timeLimit:
            text += " after the time limit of " +
                    std::to_string(static_cast<long long>(limit.count())) + " seconds";
            break;
        case Watchdog::Reason::termination:
            text += ": interrupted, the agent is terminating";
            break;
    }
    return platform::Error{code, step, std::move(text), platform::ErrorDomain::ldap};
}

std::vector<DirectoryEntry> readEntries(LDAP* ld, LDAPMessage* result) {
    std::vector<DirectoryEntry> entries;
    for (LDAPMessage* message = ldap_first_entry(ld, result); message != nullptr;
         message = ldap_next_entry(ld, message)) {
        DirectoryEntry entry;
        if (char* dn = ldap_get_dn(ld, message)) {
            entry.dn = dn;
            ldap_memfree(dn);
        }
        BerElement* ber = nullptr;
        for (char* name = ldap_first_attribute(ld, message, &ber); name != nullptr;
             name = ldap_next_attribute(ld, message, ber)) {
            auto& values = entry.attributes[name];
            if (berval** raw = ldap_get_values_len(ld, message, name)) {
                for (berval** value = raw; *value != nullptr; ++value) {
                    std::string text((*value)->bv_val, (*value)->bv_len);
                    values.push_back(platform::isValidUtf8(text) ? std::move(text) : std::string());
                }
                ldap_value_free_len(raw);
            }
            ldap_memfree(name);
        }
        if (ber != nullptr) ber_free(ber, 0);
        entries.push_back(std::move(entry));
    }
    return entries;
}

platform::Result<std::vector<DirectoryEntry>> queryDirectory(const DirectoryQuery& query) {
    if (platform::terminationRequested()) {
        return std::unexpected(failure("ldap_initialize", LDAP_USER_CANCELLED,
                                       Watchdog::Reason::termination, query.timeLimit));
    }
    Watchdog watchdog(query.timeLimit);
    if (!watchdog.started()) {
        return std::unexpected(
            platform::Error::fromErrno(errno, "ldap_initialize", "cannot watch the time limit"));
    }
    LDAP* ld = nullptr;
    const int initialized = ldap_initialize(&ld, query.url.c_str());
    if (initialized != LDAP_SUCCESS || ld == nullptr) {
        return std::unexpected(
            failure("ldap_initialize", initialized, watchdog.reason(), query.timeLimit));
    }
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // A reference is followed over a connection of its own that neither the time limit nor the
    // watchdog reaches, and its failure discards the entries already received. The lookups use
    // nothing a reference carries.
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // An interrupted wait must end the call, not be resumed.
    ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_OFF);
    // The connect itself happens before the socket is known to the watchdog: bound it apart.
    const auto limitSeconds = query.timeLimit.count();
    timeval connectLimit{static_cast<time_t>(limitSeconds),
                         static_cast<suseconds_t>((limitSeconds - std::floor(limitSeconds)) * 1e6)};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connectLimit);
    ldap_conncb callbacks{onConnect, onDisconnect, &watchdog};
    ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &callbacks);

    const auto close = [&] { ldap_unbind_ext_s(ld, nullptr, nullptr); };
    if (query.bind) {
        berval credentials{static_cast<ber_len_t>(query.password.size()),
                           const_cast<char*>(query.password.data())};
        const int bound = ldap_sasl_bind_s(ld, query.user.c_str(), LDAP_SASL_SIMPLE, &credentials,
                                           nullptr, nullptr, nullptr);
        if (bound != LDAP_SUCCESS) {
            auto error = failure("ldap_sasl_bind_s", bound, watchdog.reason(), query.timeLimit);
            close();
            return std::unexpected(std::move(error));
        }
    }
    char* attributes[] = {const_cast<char*>(query.attribute.c_str()), nullptr};
    LDAPMessage* result = nullptr;
    const int searched = ldap_search_ext_s(
        ld, query.base.c_str(), query.subtree ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_BASE,
        query.filter.c_str(), attributes, 0, nullptr, nullptr, nullptr, 0, &result);
    if (result == nullptr) {
        auto error = failure("ldap_search_ext_s", searched, watchdog.reason(), query.timeLimit);
        close();
        return std::unexpected(std::move(error));
    }
    // An error that ends the search after entries arrived does not discard them.
    std::vector<DirectoryEntry> entries = readEntries(ld, result);
    ldap_msgfree(result);
    close();
    return entries;
}

}  // namespace
}  // namespace quillary

extern "C" __attribute__((visibility("default"))) void quillary_directory_query(
    const quillary::DirectoryQuery* query,
    quillary::platform::Result<std::vector<quillary::DirectoryEntry>>* result) {
    *result = quillary::queryDirectory(*query);
}
