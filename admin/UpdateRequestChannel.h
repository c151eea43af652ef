#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/Error.h"

namespace quillary::admin {

/// The channel through which `quillary-agent --update-now` asks the running agent of the same
/// user for an update: a Unix-domain socket in the user's Library, readable and writable by the
/// user only. A client connects, writes "update" and a line feed, and the agent answers "ok" and
/// a line feed once it has queued the request; the agent refuses connections from other users.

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
    using Handler = std::function<void()>;

    /// Starts listening; when that fails, listening() is false and error() says why.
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
    Handler onRequest_;
    platform::Error error_;
    int listener_ = -1;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    ino_t inode_ = 0;
    std::thread thread_;
};

/// What became of a request from the command line.
enum class UpdateRequestResult {
    delivered,  // the agent queued an update
    noAgent,    // nothing listens on the socket: no agent runs for this user
    failed,     // the agent did not answer in time or answered something else
};

/// Asks the agent listening on `socket` for an update and waits up to `limit` for its answer.
/// Never throws; `problem` (when given) receives why a request was not delivered.
UpdateRequestResult requestUpdate(const std::filesystem::path& socket,
                                  std::chrono::milliseconds limit, std::string* problem = nullptr);

}  // namespace quillary::admin
