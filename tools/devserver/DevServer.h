#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tools/devserver/Assignments.h"

namespace quillary::devserver {

/// A single-threaded signature server for development: answers GetSignatures from the
/// assignment data, stores each SubmitDeploymentLog as a file and never answers it.
class DevServer {
  public:
    struct Options {
        std::uint16_t port = 5757;  // 0: any free port
        std::filesystem::path data;
        std::filesystem::path reports;
        std::chrono::seconds idleLimit{30};  // a connection silent this long is dropped
        std::size_t requestLimit = std::size_t{64} << 20;
    };

    explicit DevServer(Options options);
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;
    ~DevServer();

    /// Binds 127.0.0.1 and listens; false with a message on standard error when it cannot.
    bool listen();

    /// The port actually bound (after listen()).
    std::uint16_t port() const { return port_; }

    /// Serves until `stopFd` becomes readable (the signal handler writes to it).
    void run(int stopFd);

  private:
    struct Connection {
        std::string received;
        std::string outgoing;
        std::size_t sent = 0;
        bool draining = false;  // answer sent; waiting for the client to hang up
        std::chrono::steady_clock::time_point deadline;
    };

    void accept();
    bool onReadable(int fd, Connection& connection);  // false: close it
    bool onWritable(int fd, Connection& connection);
    void handle(const std::string& body, Connection& connection);
    void storeReport(const std::string& body);

    Options options_;
    Assignments assignments_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::map<int, Connection> connections_;
    unsigned reportCount_ = 0;
};

}  // namespace quillary::devserver
