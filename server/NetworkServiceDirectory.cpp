// Finding the signature server through the directory.
#include "server/DirectoryLookup.h"
#include "server/NetworkService.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

namespace {
constexpr const char* kServiceKeyword = "bfeea0b4-921b-4444-836f-e66f39d54500";

// Credentials are read and a bind asked for only when LDAPServer is set; the default directory is
// queried without them.
DirectoryQuery connectionFor(const Config& config, std::chrono::duration<double> limit) {
    DirectoryQuery query;
    const std::string server = config.get<ConfigKey::LDAPServer>();
    query.url = server.empty() ? std::string(NetworkService::kDefaultDirectoryUrl) : server;
    query.bind = !server.empty();
    if (query.bind) {
        query.user = config.get<ConfigKey::LDAPUser>();
        query.password = config.get<ConfigKey::LDAPPassword>();
    }
    // The limit belongs to one query, so a request that makes both lookups can spend it twice, 20
    // seconds with the default of 10.
    query.timeLimit = limit;
    return query;
}
}  // namespace

void NetworkService::getDefaultNamingContext() {
    DirectoryQuery query = connectionFor(config_, directoryTimeLimit);
    query.base = "";
    // Looks at the base entry alone; the filter is a presence test that any entry with an object
    // class meets.
    query.subtree = false;
    query.filter = "(objectclass=*)";
    query.attribute = "defaultNamingContext";
    auto entries = runDirectoryQuery(query);
    if (!entries) {
        log("Error: Failed to get defaultNamingContext from LDAP server: " +
            entries.error().describe());
        // On a failure, as when no single value is picked below, defaultNamingContext keeps what
        // it held before.
        return;
    }
    if (auto value = pickSingleValue(*entries, query.attribute)) {
        log("defaultNamingContext found on LDAP: " + *value);
        defaultNamingContext = std::move(*value);
    }
}

std::optional<std::string> NetworkService::getServiceDNSName() {
    // Depends on getDefaultNamingContext having stored a context; without one no query is made.
    if (!defaultNamingContext) return std::nullopt;
    DirectoryQuery query = connectionFor(config_, directoryTimeLimit);
    query.base = *defaultNamingContext;
    // The entry may lie at any depth below the context, so the whole subtree is searched for one
    // that meets both conditions of the filter.
    query.subtree = true;
    query.filter =
        std::string("(&(objectClass=serviceConnectionPoint)(keywords=") + kServiceKeyword + "))";
    query.attribute = "serviceDNSName";
    auto entries = runDirectoryQuery(query);
    if (!entries) {
        log("Error: Failed to get serviceDNSName from LDAP server: " + entries.error().describe());
        return std::nullopt;
    }
    auto value = pickSingleValue(*entries, query.attribute);
    if (value) log("serviceDNSName found on LDAP: " + *value);
    // May be an empty string, which requestSignatures treats like no value.
    return value;
}

}  // namespace quillary
