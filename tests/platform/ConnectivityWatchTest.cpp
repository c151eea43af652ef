// A resume from suspend, told by the gap between the boot-time and the monotonic clock.

#include <gtest/gtest.h>

#include "platform/linux/ConnectivityWatch.h"

namespace quillary::platform {
namespace {

using namespace std::chrono_literals;

TEST(SuspendDetector, ASleepIsTheGrowthOfTheGapBetweenTheClocks) {
    struct Case {
        std::chrono::nanoseconds gap;
        std::optional<std::chrono::nanoseconds> slept;
    };
    SuspendDetector detector(5s);
    // In order: each gap is the baseline of the next.
    const Case cases[] = {
        {5s, std::nullopt},           // awake
        {5s + 1999ms, std::nullopt},  // an adjustment, not a sleep
        {5s + 1999ms + 2s, 2s},       // the shortest sleep that counts
        {5s + 1999ms + 2s, std::nullopt},
        {3s, std::nullopt},   // a gap that shrinks is no sleep
        {3s + 3600s, 3600s},  // an hour with the lid shut
    };
    for (const Case& step : cases) EXPECT_EQ(detector.sleptSince(step.gap), step.slept);
    EXPECT_GE(SuspendDetector::currentGap(), 0ns);
}

}  // namespace
}  // namespace quillary::platform
