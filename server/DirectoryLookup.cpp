#include "server/DirectoryLookup.h"

#include <fcntl.h>
#include <ldap.h>
#include <sys/socket.h>

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Text.h"

namespace quillary {

namespace {

// Cuts a lookup short after its time limit by shutting its socket down, which wakes any
// blocking read or write inside the library (the TLS handshake included).
class Watchdog {
  public:
    explicit Watchdog(std::chrono::duration<double> limit)
        : thread_([this, limit] { watch(limit); }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Called from the library's connect callback with the new connection's socket.
    void adopt(int fd) {
        std::lock_guard lock(mutex_);
        socket_ = fd;
        if (fired_) ::shutdown(fd, SHUT_RDWR);
    }
    void forget() {
        std::lock_guard lock(mutex_);
        socket_ = -1;
    }
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    void watch(std::chrono::duration<double> limit) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
        fired_ = true;
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    int socket_ = -1;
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

platform::Error failure(const char* step, int code, Watchdog& watchdog,
                        std::chrono::duration<double> limit) {
    std::string text = std::string(ldap_err2string(code)) + " (" + std::to_string(code) + ")";
    if (watchdog.fired()) {
        text += " after the time limit of " +
                std::to_string(static_cast<long long>(limit.count())) + " seconds";
    }
    return platform::Error{code, step, std::move(text)};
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

}  // namespace

platform::Result<std::vector<DirectoryEntry>> runDirectoryQuery(const DirectoryQuery& query) {
    Watchdog watchdog(query.timeLimit);
    LDAP* ld = nullptr;
    const int initialized = ldap_initialize(&ld, query.url.c_str());
    if (initialized != LDAP_SUCCESS || ld == nullptr) {
        return std::unexpected(failure("ldap_initialize", initialized, watchdog, query.timeLimit));
    }
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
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
            auto error = failure("ldap_sasl_bind_s", bound, watchdog, query.timeLimit);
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
        auto error = failure("ldap_search_ext_s", searched, watchdog, query.timeLimit);
        close();
        return std::unexpected(std::move(error));
    }
    // An error that ends the search after entries arrived does not discard them.
    std::vector<DirectoryEntry> entries = readEntries(ld, result);
    ldap_msgfree(result);
    close();
    return entries;
}

std::optional<std::string> pickSingleValue(const std::vector<DirectoryEntry>& entries,
                                           const std::string& attribute) {
    if (entries.empty()) return std::nullopt;
    const auto& attributes = entries.front().attributes;
    // Attribute names come back in the server's spelling; compare without letter case.
    for (const auto& [name, values] : attributes) {
        if (name.size() != attribute.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(name[i])) ==
                   std::tolower(static_cast<unsigned char>(attribute[i]));
        }
        if (same) {
            if (values.size() == 1) return values.front();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace quillary
