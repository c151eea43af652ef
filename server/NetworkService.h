#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "server/SignatureDescriptor.h"
#include "server/TcpClient.h"

namespace quillary {

class Config;
namespace platform {
class Bundle;
class MainQueue;
}  // namespace platform

/// The signature server client of one update: the framed UTF-16 exchange, the signature request
/// and its answer, the deployment log and the directory lookups. Used on the main thread only;
/// the given queue, config and bundle must outlive it. Failures are logged, never thrown.
class NetworkService {
  public:
    using Seconds = std::chrono::duration<double>;
    using Completion = std::function<void(std::optional<SignatureDescriptor>)>;

    /// The most bytes of one answer on the wire that are read, 128 MiB (docs/behaviour.md says
    /// why that size).
    static constexpr std::size_t kResponseSizeLimit = std::size_t{128} << 20;

    /// Remembers its collaborators; touches nothing yet.
    NetworkService(platform::MainQueue& mainQueue, const Config& config,
                   const platform::Bundle& bundle);
    NetworkService(const NetworkService&) = delete;
    NetworkService& operator=(const NetworkService&) = delete;
    /// Cancels the pending exchange steps (their completion is not called); a queued
    /// deployment-log send still goes out.
    ~NetworkService();

    // The client of the last signature request; shared with a queued deployment-log send.
    std::shared_ptr<TcpClient> tcpClient;
    std::string deployIdentifier;   // the last answer's Identifier, sent back in the log
    std::string deployInformation;  // the last answer's raw DeploymentInformation block
    std::optional<std::string> defaultNamingContext;  // the directory's naming context

    /// Where a signature request goes: the server's host and port.
    struct Server {
        std::string address;
        std::int32_t port = 0;
    };
    /// The server of this service's last signature request; nothing before a request chose
    /// one. Never fails.
    std::optional<Server> server() const;
    /// Why the last signature request failed, as its log entry says it, and whether the cause
    /// may pass by itself (the server or the directory could not be reached, refused the
    /// connection or did not answer in time) rather than need a change (an answer it cannot use).
    struct RequestFailure {
        std::string entry;
        bool transient = false;
    };
    /// Set when a request fails; nothing before and after a request that did not.
    std::optional<RequestFailure> failure;

    Seconds connectTimeLimit{10.0};    // per connect, and again for the whole send after it
    Seconds readTimeLimit{20.0};       // from the start of reading an answer
    Seconds directoryTimeLimit{10.0};  // per directory lookup, connect to last result
    Seconds receptionDelay{1.0};       // between sending the request and reading the answer
    // Run on the main queue once the request is sent, while the answer is awaited.
    std::function<void()> whileWaiting;
    std::size_t readChunkSize = 102'400;
    std::size_t responseSizeLimit = kResponseSizeLimit;  // bytes of one answer on the wire

    /// The framed request: markers and document as UTF-16 little-endian bytes, with the end
    /// marker's text inside the document written with character references. Never fails.
    static std::string frameRequest(std::string_view document);

    /// Connects `tcpClient` and sends `bytes`, each within `connectTimeLimit`, logging each
    /// outcome; false on failure (also when termination is requested). `tcpClient` must be
    /// present.
    bool connectAndSend(std::string_view bytes);

    /// The same on a given client and connect limit (for sends that outlive the service); the
    /// failure's log entry goes to `failedEntry` when given.
    static bool connectAndSend(TcpClient& client, std::string_view bytes, Seconds connectLimit,
                               std::string* failedEntry = nullptr);

    /// Reads one answer on `tcpClient`'s connection and returns the unwrapped XML text, or
    /// nothing after logging why (time-out, undecodable, markers missing, too large,
    /// termination).
    std::optional<std::string> readResponse();

    /// Chooses the host (directory lookups when autodetection is on), makes a new `tcpClient`
    /// and queues the exchange; `completion` runs exactly once with the descriptor, or with
    /// nothing when the exchange failed, in a main-queue task of its own (never inside this call
    /// or inside a step of the exchange), so it may release the service.
    void requestSignatures(const std::string& address, Completion completion);

    /// Interprets an unwrapped answer, setting `deployIdentifier` and `deployInformation` on
    /// the way and logging what it finds. Always yields a descriptor (the empty one when the
    /// answer lacks what is needed).
    SignatureDescriptor parseResponse(std::string_view text);

    /// The same on an answer this call may take apart: it is parsed in place, so the text is
    /// the document's only copy, and freed before the call returns.
    SignatureDescriptor parseResponse(std::string&& text);

    /// Assembles the deployment log now, logs "Submitting deployment log" and queues its send
    /// on `tcpClient`; without `tcpClient` nothing is sent. The outcome is only logged.
    void sendDeploymentLog(bool success, const std::string& logText);

    /// The GetSignatures document for `address` (escaped by escapeXml so any address arrives
    /// intact).
    static std::string signatureRequestDocument(std::string_view address);

    /// The SubmitDeploymentLog document with both time stamps formatted from `now`.
    std::string deploymentLogDocument(bool success, std::string_view logText,
                                      std::chrono::system_clock::time_point now) const;

    /// Reads the root DSE's defaultNamingContext into `defaultNamingContext`; logs.
    void getDefaultNamingContext();

    /// The serviceDNSName of the signature server's service connection point below
    /// `defaultNamingContext`, or nothing (also at once when that is unset); logs.
    std::optional<std::string> getServiceDNSName();

    /// The directory URL used when LDAPServer is empty.
    static constexpr std::string_view kDefaultDirectoryUrl = "ldaps://localhost";

  private:
    void exchange(std::string address, std::string host, Completion completion);
    void receive(std::string address, std::string host, Completion completion);
    void complete(Completion completion, std::optional<SignatureDescriptor> descriptor);
    void queueStep(Seconds delay, std::function<void()> step);

    platform::MainQueue& mainQueue_;
    const Config& config_;
    const platform::Bundle& bundle_;
    std::set<std::uint64_t> pendingSteps_;  // main-queue ids, cancelled with the service
};

/// The log text with "&", then ">", then "<" replaced by their entities, and the characters XML
/// forbids replaced as escapeXml does. Never fails.
std::string escapeDeploymentLogText(std::string_view text);

/// `text` as XML element text: "&", "<" and ">" as entities, quotation marks and apostrophes
/// unchanged, and the characters XML 1.0 forbids (C0 controls other than tab, line feed and
/// carriage return; U+FFFE, U+FFFF) as U+FFFD. Never fails.
std::string escapeXml(std::string_view text);

/// "yyyy-MM-ddTHH:mm:ss" of `instant` in UTC (`utc` true) or in the local time zone.
std::string formatDeploymentTime(std::chrono::system_clock::time_point instant, bool utc);

}  // namespace quillary
