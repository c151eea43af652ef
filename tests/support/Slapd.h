#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {

/// A throwaway slapd on a free loopback port with the directory schema of the agent's lookups
/// (serviceConnectionPoint, keywords, serviceDNSName) and a root-DSE file. The test data are
/// below dc=example,dc=com; the size limit of 1 makes a search with two matches return the
/// first entry and then an error. A missing slapd throws: the test fails, it never skips.
///
/// With a referral URL, ou=referred,dc=example,dc=com holds a matching service connection
/// point naming "referred.example.com" and, after it, a referral entry to that URL, so a
/// subtree search there returns the entry and then a search reference.
class Slapd {
  public:
    /// Starts the server; `withNamingContext` puts defaultNamingContext into the root DSE. The
    /// first service connection point, the one a search returns first, names `serviceHost`.
    explicit Slapd(bool withNamingContext,
                   const std::string& serviceHost = "signatures.example.com",
                   const std::string& referralUrl = "");
    Slapd(const Slapd&) = delete;
    Slapd& operator=(const Slapd&) = delete;
    /// Stops it with SIGTERM.
    ~Slapd();

    std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port_) + "/"; }

    static constexpr const char* kUser = "cn=agent,dc=example,dc=com";
    static constexpr const char* kPassword = "agent-pass";

  private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace quillary::testing
