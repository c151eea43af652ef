/*
 * Gives a test its own LDAP server: it writes a schema, LDIF entries and a configuration into a
 * temporary folder, loads the entries with slapadd and then runs slapd on a loopback port. Small
 * text builders compose the entries, and a connection probe tells when the server listens. The
 * load has to end before the server starts, because both work on the same database folder. The
 * constructor returns only once a connection was accepted and throws otherwise, so a constructed
 * object has a running process behind it.
 */
#include "tests/support/Slapd.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "tests/support/LoopbackServer.h"

namespace quillary::testing {

namespace {

// The attribute types stand before the object class because its MAY list refers to them.
// serviceDNSName is compared as octets, which lets the data below hold values that are not plain
// text.
constexpr const char* kSchema = R"(
attributetype ( 1.3.6.1.4.1.99999.7.1 NAME 'defaultNamingContext'
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 EQUALITY distinguishedNameMatch SINGLE-VALUE )
attributetype ( 1.2.840.113556.1.4.48 NAME 'keywords'
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 EQUALITY caseIgnoreMatch )
attributetype ( 1.2.840.113556.1.4.657 NAME 'serviceDNSName'
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 EQUALITY octetStringMatch )
objectclass ( 1.2.840.113556.1.5.126 NAME 'serviceConnectionPoint' SUP top STRUCTURAL
  MUST cn MAY ( keywords $ serviceDNSName ) )
)";

// data() spells the same value in upper case for ou=found, so the two have to change together.
constexpr const char* kMarker = "bfeea0b4-921b-4444-836f-e66f39d54500";

// Gives an organizational unit and the point cn=sig below it, parent first. `keywords` and `names`
// are ready LDIF lines that bring their own line ends; the last newline makes the blank line that
// separates entries.
std::string scp(const std::string& ou, const std::string& keywords, const std::string& names) {
    return "dn: ou=" + ou + ",dc=example,dc=com\nobjectClass: organizationalUnit\nou: " + ou +
           "\n\ndn: cn=sig,ou=" + ou + ",dc=example,dc=com\nobjectClass: serviceConnectionPoint\n" +
           "cn: sig\n" + keywords + names + "\n";
}

// A matching point and then a referral entry below it, in this order of their ids.
std::string referred(const std::string& referralUrl) {
    // Without a URL the whole ou=referred branch is absent, not just the referral.
    if (referralUrl.empty()) return "";
    return scp("referred", std::string("keywords: ") + kMarker + "\n",
               "serviceDNSName: referred.example.com\n") +
           "dn: ou=elsewhere,ou=referred,dc=example,dc=com\nobjectClass: referral\n"
           "objectClass: extensibleObject\nou: elsewhere\nref: " +
           referralUrl + "\n\n";
}

// Each unit is one case for a search below it: "two" has two names in a single entry, so the size
// limit does not cut them, "empty" has a name of length zero and "none" lacks the marker. The
// password of cn=agent has to agree with kPassword. A double colon introduces a base64 value in
// LDIF.
std::string data(const std::string& serviceHost, const std::string& referralUrl) {
    const std::string marker = std::string("keywords: other\nkeywords: ") + kMarker + "\n";
    return "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\ndc: example\n"
           "o: Example\n\n"
           "dn: cn=agent,dc=example,dc=com\nobjectClass: person\ncn: agent\nsn: agent\n"
           "userPassword: agent-pass\n\n" +
           // Upper-case marker: the keywords filter must match without letter case.
           scp("found", "keywords: BFEEA0B4-921B-4444-836F-E66F39D54500\n",
               "serviceDNSName: " + serviceHost + "\n") +
           scp("two", marker, "serviceDNSName: a.example.com\nserviceDNSName: b.example.com\n") +
           scp("empty", marker, "serviceDNSName:\n") +
           scp("none", "keywords: other\n", "serviceDNSName: wrong.example.com\n") +
           scp("utf8", marker, "serviceDNSName: s\xC3\xAFgn.example.com\n") +
           scp("binary", marker, "serviceDNSName:: /w==\n") + referred(referralUrl);
}

// Only opens and closes a TCP connection; no LDAP request is sent.
bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

Slapd::Slapd(bool withNamingContext, const std::string& serviceHost,
             const std::string& referralUrl) {
    const auto root = dir_.path();
    std::filesystem::create_directories(root / "db");
    writeFile(root / "agent.schema", kSchema);
    writeFile(root / "rootdse.ldif", "dn:\ndefaultNamingContext: dc=example,dc=com\n");
    writeFile(root / "data.ldif", data(serviceHost, referralUrl));
    std::string conf =
        "include /etc/ldap/schema/core.schema\n"
        "include /etc/ldap/schema/cosine.schema\n"
        "include " +
        (root / "agent.schema").string() +
        "\n"
        "pidfile " +
        (root / "slapd.pid").string() +
        "\n"
        "modulepath /usr/lib/ldap\nmoduleload back_mdb\n";
    // The file is written in any case, but the server reads it only through this line.
    if (withNamingContext) conf += "rootDSE " + (root / "rootdse.ldif").string() + "\n";
    // The size limit stands before the database line and so is global. slapd applies the first
    // access rule that matches, so the password rule has to precede the general one, which would
    // otherwise let anyone read it.
    conf +=
        "sizelimit 1\n"
        "database mdb\nsuffix \"dc=example,dc=com\"\n"
        "rootdn \"cn=admin,dc=example,dc=com\"\n"
        "directory " +
        (root / "db").string() +
        "\n"
        "access to attrs=userPassword by anonymous auth by * none\n"
        "access to * by * read\n";
    writeFile(root / "slapd.conf", conf);

    ChildProcess load(
        "/usr/sbin/slapadd",
        {"-q", "-f", (root / "slapd.conf").string(), "-l", (root / "data.ldif").string()}, {},
        root / "slapadd.out", root / "slapadd.err");
    if (load.wait(std::chrono::seconds(30)) != 0) {
        throw std::runtime_error("slapadd failed: " + readFile(root / "slapadd.err"));
    }
    // The port is chosen free and handed over; a rare loss of the race is retried.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = unusedLoopbackPort();
        // With -d slapd stays in the foreground, so the child process is the server itself and can
        // be signalled later.
        auto process = std::make_unique<ChildProcess>(
            "/usr/sbin/slapd",
            std::vector<std::string>{"-d", "0", "-f", (root / "slapd.conf").string(), "-h",
                                     "ldap://127.0.0.1:" + std::to_string(port_) + "/"},
            std::map<std::string, std::string>{}, root / "slapd.out", root / "slapd.log");
        // Only a server that answers is kept, which also ends the loop; otherwise the local
        // process object is dropped and the next round takes a new port.
        if (eventually([&] { return accepting(port_); }, std::chrono::seconds(10))) {
            process_ = std::move(process);
        }
    }
    if (!process_) throw std::runtime_error("slapd did not start: " + readFile(root / "slapd.log"));
}

// The process is waited for here, before the members are destroyed and dir_ removes the database
// it has open.
Slapd::~Slapd() {
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(10));
}

}  // namespace quillary::testing
