#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/Error.h"

namespace quillary::admin {

/// The channel through which `quillary-agent --update-now`, `--restart` and `--quit` reach the
/// running agent of the same user: a Unix-domain socket in the user's Library, readable and
/// writable by the user only. A client connects, writes "update", "restart" or "quit" and a line
/// feed, and the agent answers "ok" and a line feed once it has taken the request, or "refused: "
/// and the reason; the agent refuses connections from users other than its own and root.

/// What a client asks the running agent for.
enum class AgentRequest {
    update,   // an update now, as a timer tick
    restart,  // start afresh (re-execute) once no update runs
    quit,     // end once no update runs
};

/// $HOME/Library/Application Support/Corvane/Corvane Quillary Agent.socket, beside the
/// single-instance lock.
std::filesystem::path updateRequestSocketPath();

/// The agent's end: listens on the socket on a thread of its own and calls `onRequest` on that
/// thread for each request (the caller posts it to its main queue). Clients are served side by
/// side; one that has not sent its line within a second is dropped. Replaces a socket file left
/// behind by an agent that ended without removing it: only the holder of the single-instance
/// lock may listen.
class UpdateRequestListener {
  public:
    /// Takes one request; returns empty text when it is taken, else why it is refused.
    using RequestHandler = std::function<std::string(AgentRequest)>;
    /// Takes update requests only, always.
    using Handler = std::function<void()>;

    /// Starts listening; when that fails, listening() is false and error() says why.
    UpdateRequestListener(std::filesystem::path socket, RequestHandler onRequest);
    /// The same for a handler of update requests that takes each one; others are refused.
    UpdateRequestListener(std::filesystem::path socket, Handler onRequest);
    UpdateRequestListener(const UpdateRequestListener&) = delete;
    UpdateRequestListener& operator=(const UpdateRequestListener&) = delete;
    /// Stops the thread and removes the socket file (if it is still this listener's).
    ~UpdateRequestListener();

    bool listening() const { return listener_ >= 0; }
    const platform::Error& error() const { return error_; }

  private:
    void serve();

    std::filesystem::path socket_;
    RequestHandler onRequest_;
    platform::Error error_;
    int listener_ = -1;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    ino_t inode_ = 0;
    std::thread thread_;
};

/// What became of a request from the command line.
enum class UpdateRequestResult {
    delivered,  // the agent took the request
    refused,    // the agent refused it (another update still waits); `problem` says why
    noAgent,    // nothing listens on the socket: no agent runs for this user
    failed,     // the agent did not answer in time or answered something else
};

/// Sends `request` to the agent listening on `socket` and waits up to `limit` for its answer.
/// Never throws; `problem` (when given) receives why a request was not delivered.
UpdateRequestResult requestAgent(const std::filesystem::path& socket, AgentRequest request,
                                 std::chrono::milliseconds limit, std::string* problem = nullptr);

/// requestAgent with AgentRequest::update.
UpdateRequestResult requestUpdate(const std::filesystem::path& socket,
                                  std::chrono::milliseconds limit, std::string* problem = nullptr);

}  // namespace quillary::admin
