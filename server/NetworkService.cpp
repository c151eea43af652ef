/*
 * Runs one signature request as a chain of main-queue steps: requestSignatures picks the host and
 * makes the client, exchange connects and sends, receive reads and parses after a pause, and
 * complete hands over the result. Each step gets the address, host and completion by move, while
 * tcpClient and failure are shared through the service. Sending and reading block the main thread
 * within their time limits, and the queue is free between the steps. An exception in exchange or
 * receive is logged and becomes an empty result, so the completion still runs.
 */
#include "server/NetworkService.h"

#include <algorithm>
#include <utility>

#include "platform/MainQueue.h"
#include "platform/Thrown.h"
#include "server/Framing.h"
#include "server/MarkupBounds.h"
#include "server/ReceiveBuffer.h"
#include "server/TcpClient.h"
#include "server/Utf16.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

namespace {
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
}  // namespace

NetworkService::NetworkService(platform::MainQueue& mainQueue, const Config& config,
                               const platform::Bundle& bundle)
    : mainQueue_(mainQueue), config_(config), bundle_(bundle) {}

// A queued step holds a bare pointer to this service, so any that has not run yet must be
// cancelled here or it would run on a destroyed object. The step now running has already left the
// set.
NetworkService::~NetworkService() {
    for (auto id : pendingSteps_) mainQueue_.cancel(id);
}

std::optional<NetworkService::Server> NetworkService::server() const {
    if (!tcpClient) return std::nullopt;
    return Server{tcpClient->address(), tcpClient->port()};
}

// The timer id is known only once postAfter has returned, after the task was built, so both share
// it through a pointer. The task runs on this same thread, hence not before the id is stored and
// inserted below.
void NetworkService::queueStep(Seconds delay, std::function<void()> step) {
    auto id = std::make_shared<platform::MainQueue::TimerId>();
    *id = mainQueue_.postAfter(delay, [this, id, step = std::move(step)] {
        // Erased before the step runs, because the step may destroy the service; after it, no
        // member may be touched.
        pendingSteps_.erase(*id);
        step();
    });
    pendingSteps_.insert(*id);
}

void NetworkService::complete(Completion completion,
                              std::optional<SignatureDescriptor> descriptor) {
    // A task of its own: the completion may release this service, which nothing then touches.
    queueStep(Seconds(0),
              [completion = std::move(completion), descriptor = std::move(descriptor)]() mutable {
                  completion(std::move(descriptor));
              });
}

std::string NetworkService::frameRequest(std::string_view document) {
    return framing::frameRequest(document);
}

// Uses no member, so a queued deployment-log send can call it after the service is gone. Connect
// and send each get the full limit: with 10 seconds the call can take about 20.
bool NetworkService::connectAndSend(TcpClient& client, std::string_view bytes, Seconds connectLimit,
                                    std::string* failedEntry) {
    const std::string& address = client.address();
    const auto fail = [failedEntry](const std::string& entry) {
        log(entry);
        if (failedEntry != nullptr) *failedEntry = entry;
        return false;
    };
    if (auto connected = client.connect(connectLimit); !connected)
        return fail("Failed to connect to host: " + address +
                    " error: " + connected.error().message);
    log("Successfully connected to host: " + address);
    // The whole send shares one bound, so a server that stops reading cannot hold the agent.
    const auto deadline = TcpClient::Clock::now() +
                          std::chrono::duration_cast<TcpClient::Clock::duration>(connectLimit);
    if (auto sent = client.send(bytes, deadline); !sent)
        return fail("Query server: " + address + " error: " + sent.error().message);
    log("Successfully sent query to: " + address);
    return true;
}

bool NetworkService::connectAndSend(std::string_view bytes) {
    if (!tcpClient) {
        // Not marked transient: without a client there is no address to retry.
        failure = RequestFailure{"Failed to connect to host:  error: no server address chosen"};
        log(failure->entry);
        return false;
    }
    std::string entry;
    if (connectAndSend(*tcpClient, bytes, connectTimeLimit, &entry)) return true;
    // Refused, timed out, unreachable, a name not found, a send cut short: all may pass.
    failure = RequestFailure{entry, true};
    return false;
}

std::optional<std::string> NetworkService::readResponse() {
    if (!tcpClient) {
        log("Error: No response from server");
        return std::nullopt;
    }
    const auto start = TcpClient::Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<TcpClient::Clock::duration>(readTimeLimit);
    // Room for the largest answer the limit lets through: only address space until written, so
    // the text grows without ever being copied or touching memory twice.
    const std::size_t most = std::min(responseSizeLimit, kResponseSizeLimit) + readChunkSize;
    ReceiveBuffer buffer(readChunkSize, utf16::Decoder::maxOutput(most));
    // Tells a hang-up from a found end marker after the loop; both leave it by break.
    bool closed = false;
    for (;;) {
        const auto chunk = tcpClient->read(buffer.room(), deadline);
        // The bytes are handled before the flags below, so data that comes together with a close
        // or an interruption still counts, and an answer completed by it is accepted.
        if (chunk.count > 0) {
            buffer.commit(chunk.count);
            // The marker may straddle two reads: the buffer finds it where it arrives.
            if (buffer.endMarkerArrived()) break;
            if (!buffer.decodable()) {
                log("Error: No response from server");
                return std::nullopt;
            }
            // Checked after the chunk is stored and the marker looked for, so the text can pass
            // the limit by one chunk; that is why the buffer's size above adds readChunkSize. By
            // default this is 134,217,728 + 102,400 = 134,320,128 bytes.
            if (buffer.size() > responseSizeLimit) {
                log("Error: server response exceeds the limit of " +
                    std::to_string(responseSizeLimit) + " bytes; it is not read");
                return std::nullopt;
            }
        }
        if (chunk.interrupted) {
            log("Error: reading server response interrupted: the agent is terminating");
            return std::nullopt;
        }
        if (chunk.closed) {
            closed = true;
            break;
        }
        // Reached when the answer is still incomplete. The clock is compared with the start of
        // reading, so a server that keeps sending small pieces cannot extend the wait.
        if (TcpClient::Clock::now() - start > readTimeLimit) {
            failure = RequestFailure{"Error: reading server response timed out", true};
            log(failure->entry);
            return std::nullopt;
        }
    }
    // A server that hangs up without an answer ends the wait at once; one that restarts does.
    if (closed && buffer.size() == 0) {
        failure = RequestFailure{"Error: No response from server", true};
        log(failure->entry);
        return std::nullopt;
    }
    // A connection closed after some bytes also gets here; unwrapping then decides whether they
    // form an answer.
    framing::Unwrapped unwrapped = buffer.unwrap();
    switch (unwrapped.status) {
        case framing::Unwrapped::Status::ok:
            // Counted before the text is handed on, so the XML parser does not meet an answer past
            // the limits.
            if (auto refused = markupBounds(unwrapped.text).refusal()) {
                log(*refused);
                return std::nullopt;
            }
            // The explicit move is needed: a member of a local variable is not moved implicitly on
            // return, and the text can be very large.
            return std::move(unwrapped.text);
        case framing::Unwrapped::Status::notDecodable:
            log("Error: No response from server");
            return std::nullopt;
        case framing::Unwrapped::Status::unsupported:
            log("Error: Unsupported response from server: " + unwrapped.text);
            return std::nullopt;
    }
    return std::nullopt;
}

void NetworkService::requestSignatures(const std::string& address, Completion completion) {
    failure.reset();
    std::string host = config_.get<ConfigKey::SignatureServerAddress>();
    // The order matters: the first lookup stores the naming context that the second searches
    // below. Both finish before this call returns. If no name is found, the configured address
    // stays in use.
    if (config_.get<ConfigKey::SignatureServerAutodetect>()) {
        getDefaultNamingContext();
        // A directory that cannot be reached leaves no host: the connect's failure may pass.
        if (auto found = getServiceDNSName(); found && !found->empty()) host = *found;
    }
    tcpClient = std::make_shared<TcpClient>(host, config_.get<ConfigKey::SignatureServerPort>());
    queueStep(Seconds(0), [this, address, host = std::move(host),
                           completion = std::move(completion)]() mutable {
        exchange(std::move(address), std::move(host), std::move(completion));
    });
}

// A failed or throwing send goes straight to complete with nothing, so receive is not queued.
void NetworkService::exchange(std::string address, std::string host, Completion completion) {
    bool sent = false;
    try {
        sent = connectAndSend(frameRequest(signatureRequestDocument(address)));
    } catch (...) {
        log("Error: the signature request failed: " +
            platform::describeThrown(std::current_exception()));
    }
    if (!sent) {
        complete(std::move(completion), std::nullopt);
        return;
    }
    queueStep(receptionDelay, [this, address = std::move(address), host = std::move(host),
                               completion = std::move(completion)]() mutable {
        receive(std::move(address), std::move(host), std::move(completion));
    });
    // Emptied as it is queued, so the callback runs for one request only. On the shared main
    // thread, a callback that takes longer than receptionDelay also delays the reading.
    if (whileWaiting) queueStep(Seconds(0), std::exchange(whileWaiting, nullptr));
}

void NetworkService::receive(std::string address, std::string host, Completion completion) {
    std::optional<SignatureDescriptor> descriptor;
    try {
        if (auto text = readResponse()) {
            log("Successfully received response from: " + host);
            // parseResponse yields a descriptor even for an unusable answer, so the completion
            // gets nothing only if reading failed or something threw.
            descriptor = parseResponse(std::move(*text));
            log("Parsed signature successfully for " + address);
        }
    } catch (...) {
        // Whatever the answer made a library throw, it is no valid answer.
        descriptor.reset();
        log("Error: the signature server's answer could not be read: " +
            platform::describeThrown(std::current_exception()));
    }
    complete(std::move(completion), std::move(descriptor));
}

std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Compared unsigned: where char is signed, the bytes of multi-byte characters are negative
        // and would pass for controls below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            default:
                break;
        }
        // XML 1.0 has no way to write C0 controls other than tab, line feed and carriage
        // return, nor U+FFFE and U+FFFF (EF BF BE, EF BF BF), not even as references.
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += kReplacementCharacter;
        } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            out += kReplacementCharacter;
            // Skips the two remaining bytes of the character; the loop's own increment passes the
            // first.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string NetworkService::signatureRequestDocument(std::string_view address) {
    // The declaration says utf-16 although the string is still UTF-8 here: frameRequest converts
    // it before it is sent.
    return std::string(R"(<?xml version="1.0" encoding="utf-16"?>)"
                       R"(<Request Type="GetSignatures" Version="1.1.0" Source="DeploymentAgent">)"
                       "<EmailAddress>") +
           escapeXml(address) + "</EmailAddress></Request>";
}

}  // namespace quillary
