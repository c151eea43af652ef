#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace quillary {

/// One search on a directory server: connect, optionally simple-bind, search, read, close.
struct DirectoryQuery {
    std::string url;       // LDAP URL handed to ldap_initialize unchanged
    bool bind = false;     // make a simple bind with `user` and `password` first
    std::string user;      // bind name
    std::string password;  // never logged
    std::string base;      // search base
    bool subtree = false;  // LDAP_SCOPE_SUBTREE, else LDAP_SCOPE_BASE
    std::string filter;
    std::string attribute;  // the one attribute requested
    // Bound on the whole lookup (connect, TLS handshake, bind, search), enforced by shutting
    // the socket down from a watchdog: the TLS handshake ignores the library's own time-outs.
    // The watchdog ends the lookup at once when termination is requested, too.
    std::chrono::duration<double> timeLimit{10.0};
};

/// One search entry: its name and every attribute with its values as UTF-8 text (a value that
/// is not UTF-8 reads as empty text).
struct DirectoryEntry {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attributes;
};

/// Runs `query` and returns the entries that arrived, even when the server ended the search
/// with an error or sent search references (which are not followed). Fails with the LDAP
/// result code, the failing step (ldap_initialize, ldap_sasl_bind_s, ldap_search_ext_s) as
/// `where`, and ldap_err2string's text, plus a note when the time limit or a termination
/// request cut the lookup short (a lookup asked for after the request fails at once). The LDAP
/// client is a module beside the core, loaded on the first call; a module that cannot be
/// loaded fails every lookup with the loader's text.
platform::Result<std::vector<DirectoryEntry>> runDirectoryQuery(const DirectoryQuery& query);

/// The picking rule: the first entry's `attribute` when it has exactly one value, else nothing.
std::optional<std::string> pickSingleValue(const std::vector<DirectoryEntry>& entries,
                                           const std::string& attribute);

}  // namespace quillary
