#include "platform/linux/ConnectivityWatch.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace quillary::platform {

namespace {
std::chrono::nanoseconds clockNow(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return {};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
}  // namespace

std::optional<std::chrono::nanoseconds> SuspendDetector::sleptSince(std::chrono::nanoseconds gap) {
    const auto grown = gap - gap_;
    gap_ = gap;
    if (grown >= kThreshold) return grown;
    return std::nullopt;
}

std::chrono::nanoseconds SuspendDetector::currentGap() {
    return clockNow(CLOCK_BOOTTIME) - clockNow(CLOCK_MONOTONIC);
}

ConnectivityWatch::ConnectivityWatch(Handler onRegained)
    : onRegained_(std::move(onRegained)), suspend_(SuspendDetector::currentGap()) {
    netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups =
        RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (netlink_ < 0 ||
        ::bind(netlink_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error_ = Error::fromErrno(errno, "", "cannot watch the network");
        return;
    }
    clockTimer_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    int fds[2];
    if (clockTimer_ < 0 || !armClockTimer() || ::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = Error::fromErrno(errno, "", "cannot watch for a resume from suspend");
        return;
    }
    stopRead_ = fds[0];
    stopWrite_ = fds[1];
    thread_ = std::thread([this] { watch(); });
}

ConnectivityWatch::~ConnectivityWatch() {
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] auto written = ::write(stopWrite_, &stop, 1);
        thread_.join();
    }
    for (int fd : {netlink_, clockTimer_, stopRead_, stopWrite_})
        if (fd >= 0) ::close(fd);
}

bool ConnectivityWatch::armClockTimer() {
    // Far ahead: it is never meant to expire, only to be cancelled when the wall clock jumps,
    // which the kernel does on every resume.
    itimerspec far{};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    far.it_value.tv_sec = now.tv_sec + 10L * 365 * 24 * 3600;
    return ::timerfd_settime(clockTimer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far,
                             nullptr) == 0;
}

std::string ConnectivityWatch::readRoutingMessages() {
    std::string why;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t length = ::recv(netlink_, buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR) continue;
        // ENOBUFS: messages were lost in a burst; the burst itself says the network moved.
        if (length < 0 && errno == ENOBUFS) {
            if (why.empty()) why = "the network changed";
            continue;
        }
        if (length <= 0) return why;
        auto remaining = static_cast<unsigned int>(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == RTM_NEWADDR) {
                why = "the network came up (an address was added)";
            } else if (message->nlmsg_type == RTM_NEWROUTE &&
                       message->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
                const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
                if (route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN && why.empty())
                    why = "the network came up (a default route was added)";
            }
        }
    }
}

std::string ConnectivityWatch::resumeReason(bool byLogind) {
    const auto slept = suspend_.sleptSince(SuspendDetector::currentGap());
    if (!slept && !byLogind) return {};
    std::string why = "the machine woke up";
    if (slept)
        why += " after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*slept).count()) +
               " seconds asleep";
    return byLogind ? why + " (logind)" : why;
}

void ConnectivityWatch::watch() {
    // Here, not in the constructor: a bus that is slow to answer holds up nobody.
    if (auto bus = SleepSignal::connect(kBusTimeout, stopRead_)) bus_ = std::move(*bus);
    for (;;) {
        pollfd fds[4] = {{netlink_, POLLIN, 0},
                         {clockTimer_, POLLIN, 0},
                         {stopRead_, POLLIN, 0},
                         {bus_ ? bus_->fd() : -1, POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents != 0) return;
        std::string why;
        if (fds[0].revents != 0) why = readRoutingMessages();
        if (fds[1].revents != 0) {
            std::uint64_t expired = 0;
            // ECANCELED: the wall clock jumped; the timer must be armed again either way.
            [[maybe_unused]] auto read = ::read(clockTimer_, &expired, sizeof expired);
            armClockTimer();
        }
        bool byLogind = false;
        if (bus_ && fds[3].revents != 0) {
            const SleepSignal::Event event = bus_->read();
            // A bus that went away leaves the clocks to tell a resume.
            if (event == SleepSignal::Event::closed) bus_.reset();
            byLogind = event == SleepSignal::Event::resumed;
        }
        // A resume brings routing messages too; the sleep is the better reason.
        if (auto resumed = resumeReason(byLogind); !resumed.empty()) why = std::move(resumed);
        if (!why.empty()) onRegained_(why);
    }
}

}  // namespace quillary::platform
