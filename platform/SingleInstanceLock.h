#pragma once

#include <filesystem>
#include <optional>

#include "platform/Error.h"

namespace quillary::platform {

/// The lock that keeps one agent per user: an exclusive lock on a file under the user's Library
/// that holds the running agent's process id as decimal text and a line feed. The kernel releases
/// the lock when the process ends, however it ends, so a killed agent never blocks the next one.
/// Other programs (administrator tools) find the running agent through runningAgent().
class SingleInstanceLock {
  public:
    /// What became of the attempt to take the lock.
    enum class State {
        held,           // this process holds it and its id is in the file
        heldByAnother,  // another process holds it; holder() names it when the file says
        unavailable,    // the file could not be opened or locked; error() says why
    };

    /// $HOME/Library/Application Support/Corvane/Corvane Quillary Agent.lock.
    static std::filesystem::path standardPath();

    /// Takes the lock on `file` (creating the file and its folders) without waiting for another
    /// holder; a program started afresh by keepAcrossExec() adopts the lock it was handed.
    /// Never throws; the outcome is state().
    explicit SingleInstanceLock(std::filesystem::path file = standardPath());
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    /// Releases the lock if held; the file stays.
    ~SingleInstanceLock();

    State state() const { return state_; }
    /// The id of the process that holds the lock: this one when held; for heldByAnother the id
    /// its file holds, or nothing when that cannot be read.
    std::optional<long> holder() const { return holder_; }
    /// Why the lock is unavailable; empty otherwise.
    const Error& error() const { return error_; }

    /// Lets the held lock pass to the program this process is about to execute (its descriptor
    /// survives execve, and the environment names it), so no moment passes without an agent.
    /// Nothing when the lock is not held.
    void keepAcrossExec();

    /// The process id of the agent that holds the lock on `file`, read from the file; nothing
    /// when no process holds it or the file does not say. Takes no lock of its own for longer
    /// than the test.
    static std::optional<long> runningAgent(const std::filesystem::path& file = standardPath());

  private:
    std::filesystem::path file_;
    int fd_ = -1;
    State state_ = State::unavailable;
    std::optional<long> holder_;
    Error error_;
};

}  // namespace quillary::platform
