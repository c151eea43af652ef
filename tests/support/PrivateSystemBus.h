#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {

/// A bus daemon of the test's own with the system bus's policy (anybody may send signals, only
/// the test may own logind's name), and a stand-in for logind on it that sends PrepareForSleep
/// from /org/freedesktop/login1.
class PrivateSystemBus {
  public:
    /// Starts the daemon in `folder`; address() is empty when it did not start.
    explicit PrivateSystemBus(const std::filesystem::path& folder);
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
    ~PrivateSystemBus();

    /// The address for DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    /// Sends PrepareForSleep(`sleeping`) as logind does, from the owner of its name; false when
    /// the bus did not take it.
    bool sendAsLogind(bool sleeping);
    /// Sends PrepareForSleep(`sleeping`) from a connection that owns no name, with dbus-send;
    /// false when dbus-send failed.
    bool sendAsAnybody(bool sleeping) const;
    /// Ends the daemon (its clients see the connection close).
    void stop();

  private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    struct Logind;
    std::unique_ptr<Logind> logind_;
};

}  // namespace quillary::testing
