#include "server/NetworkService.h"

#include "platform/MainQueue.h"
#include "server/Framing.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

NetworkService::NetworkService(platform::MainQueue& mainQueue, const Config& config,
                               const platform::Bundle& bundle)
    : mainQueue_(mainQueue), config_(config), bundle_(bundle) {}

NetworkService::~NetworkService() {
    for (auto id : pendingSteps_) mainQueue_.cancel(id);
}

void NetworkService::queueStep(Seconds delay, std::function<void()> step) {
    auto id = std::make_shared<platform::MainQueue::TimerId>();
    *id = mainQueue_.postAfter(delay, [this, id, step = std::move(step)] {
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

bool NetworkService::connectAndSend(TcpClient& client, std::string_view bytes,
                                    Seconds connectLimit) {
    const std::string& address = client.address();
    if (auto connected = client.connect(connectLimit); !connected) {
        log("Failed to connect to host: " + address + " error: " + connected.error().message);
        return false;
    }
    log("Successfully connected to host: " + address);
    if (auto sent = client.send(bytes); !sent) {
        log("Query server: " + address + " error: " + sent.error().message);
        return false;
    }
    log("Successfully sent query to: " + address);
    return true;
}

bool NetworkService::connectAndSend(std::string_view bytes) {
    if (!tcpClient) {
        log("Failed to connect to host:  error: no server address chosen");
        return false;
    }
    return connectAndSend(*tcpClient, bytes, connectTimeLimit);
}

std::optional<std::string> NetworkService::readResponse() {
    if (!tcpClient) {
        log("Error: No response from server");
        return std::nullopt;
    }
    const auto start = TcpClient::Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<TcpClient::Clock::duration>(readTimeLimit);
    std::string buffer;
    bool closed = false;
    for (;;) {
        auto chunk = tcpClient->read(readChunkSize, deadline);
        if (!chunk.bytes.empty()) {
            const std::size_t from = buffer.size();
            buffer += chunk.bytes;
            // The marker may straddle two reads: look at the new bytes with the tail before them.
            if (framing::endMarkerArrived(buffer, from)) break;
            if (buffer.size() > responseSizeLimit) {
                log("Error: server response exceeds " + std::to_string(responseSizeLimit) +
                    " bytes");
                return std::nullopt;
            }
        }
        if (chunk.closed) {
            closed = true;
            break;
        }
        if (TcpClient::Clock::now() - start > readTimeLimit) {
            log("Error: reading server response timed out");
            return std::nullopt;
        }
    }
    // A server that hangs up without an answer ends the wait at once.
    if (closed && buffer.empty()) {
        log("Error: No response from server");
        return std::nullopt;
    }
    framing::Unwrapped unwrapped = framing::unwrapResponse(buffer);
    std::string().swap(buffer);
    switch (unwrapped.status) {
        case framing::Unwrapped::Status::ok:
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
    std::string host = config_.SignatureServerAddress();
    if (config_.SignatureServerAutodetect()) {
        getDefaultNamingContext();
        if (auto found = getServiceDNSName(); found && !found->empty()) host = *found;
    }
    tcpClient = std::make_shared<TcpClient>(host, config_.SignatureServerPort());
    queueStep(Seconds(0), [this, address, host = std::move(host),
                           completion = std::move(completion)]() mutable {
        exchange(std::move(address), std::move(host), std::move(completion));
    });
}

void NetworkService::exchange(std::string address, std::string host, Completion completion) {
    if (!connectAndSend(frameRequest(signatureRequestDocument(address)))) {
        complete(std::move(completion), std::nullopt);
        return;
    }
    queueStep(receptionDelay, [this, address = std::move(address), host = std::move(host),
                               completion = std::move(completion)]() mutable {
        receive(std::move(address), std::move(host), std::move(completion));
    });
}

void NetworkService::receive(std::string address, std::string host, Completion completion) {
    auto text = readResponse();
    if (!text) {
        complete(std::move(completion), std::nullopt);
        return;
    }
    log("Successfully received response from: " + host);
    SignatureDescriptor descriptor = parseResponse(*text);
    log("Parsed signature successfully for " + address);
    complete(std::move(completion), std::move(descriptor));
}

std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string NetworkService::signatureRequestDocument(std::string_view address) {
    return std::string(R"(<?xml version="1.0" encoding="utf-16"?>)"
                       R"(<Request Type="GetSignatures" Version="1.1.0" Source="DeploymentAgent">)"
                       "<EmailAddress>") +
           escapeXml(address) + "</EmailAddress></Request>";
}

}  // namespace quillary
