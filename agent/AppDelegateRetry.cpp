// AppDelegate's retries: an automatic update that failed for a cause that may pass (the network
// not up yet, a server restart) is tried again after 30 s, then 1, 2, 4, ... minutes, each ±25 %,
// never past the next timer tick; and the network coming up or the machine waking runs one soon.

#include <cmath>
#include <cstdio>

#include "agent/AppDelegate.h"
#include "settings/Log.h"

namespace quillary {

namespace {
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}
}  // namespace

void AppDelegate::cancelRetry() {
    if (retryTimer_) platform_.mainQueue.cancel(*retryTimer_);
    retryTimer_.reset();
    retryAt_.reset();
}

void AppDelegate::armRetry(double seconds, UpdateTrigger trigger, std::string why) {
    cancelRetry();
    retryAt_ = std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   platform::MainQueue::Seconds(seconds));
    retryTimer_ = platform_.mainQueue.postAfter(platform::MainQueue::Seconds(seconds),
                                                [this, trigger, why = std::move(why)] {
                                                    retryTimer_.reset();
                                                    retryAt_.reset();
                                                    // The update under way decides at its end
                                                    // whether another is due.
                                                    if (update_) return;
                                                    log("Update signatures: " + why);
                                                    updateSignatures(trigger);
                                                });
}

void AppDelegate::planRetry(const UpdateResult& result) {
    if (result.outcome == UpdateOutcome::refused) return;
    cancelRetry();
    const auto now = platform_.mainQueue.clockTime();
    if (result.outcome == UpdateOutcome::success)
        lastSuccess_ = platform_.mainQueue.awakeOrAsleepTime();
    const bool automatic = result.trigger != UpdateTrigger::menu;
    lastFailedTransiently_ =
        automatic && result.outcome == UpdateOutcome::failure && result.transient;
    // A success, a manual update or a cause that will not pass by itself ends the series.
    if (!lastFailedTransiently_ || !retriesFailedUpdates || !updateTimerInterval_) {
        retries_ = 0;
        return;
    }
    const double delay = jittered(kFirstRetrySeconds * std::ldexp(1.0, std::min(retries_, 30)));
    ++retries_;
    const std::string cause = result.firstError;
    if (delay >= secondsBetween(now, nextTick_)) {
        log("Update signatures: the next timer tick tries again after a failure that may pass: " +
            cause);
        return;
    }
    log("Update signatures: retry " + std::to_string(retries_) + " in " + secondsText(delay) +
        " seconds after a failure that may pass: " + cause);
    armRetry(delay, UpdateTrigger::retry,
             "retry " + std::to_string(retries_) + " after a failure that may pass: " + cause);
}

void AppDelegate::connectivityRegained(const std::string& why) {
    if (!engineStarted_ || !retriesFailedUpdates || update_ || firstUpdate_) return;
    const bool stale =
        !lastSuccess_ || !updateTimerInterval_ ||
        std::chrono::duration<double>(platform_.mainQueue.awakeOrAsleepTime() - *lastSuccess_)
                .count() >= *updateTimerInterval_;
    if (!lastFailedTransiently_ && !stale) return;
    // One burst of events (an address, then routes) asks once.
    if (retryTimer_ && retryAt_ &&
        *retryAt_ - std::chrono::system_clock::now() <=
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                platform::MainQueue::Seconds(kWakeUpdateSeconds * (1 + kJitter))))
        return;
    const double delay = jittered(kWakeUpdateSeconds);
    log("Update signatures: " + why + "; updating in " + secondsText(delay) + " seconds");
    armRetry(delay, UpdateTrigger::network, "updating because " + why);
}

}  // namespace quillary
