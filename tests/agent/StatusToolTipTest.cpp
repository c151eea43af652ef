/*
 * Checks the tool tip text of four update outcomes at a fixed end time and in a fixed time zone,
 * so that the local time shown is known.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "agent/StatusToolTip.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

TEST(StatusToolTip, TellsWhenTheLastUpdateEndedAndHowItWent) {
    testing::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library take up the new TZ; central European summer time is two hours ahead, so
    // 12:05 UTC reads 14:05.
    tzset();
    const auto end = testing::utcTime(2024, 6, 3, 12, 5);
    const std::pair<UpdateOutcome, std::string> cases[] = {
        {UpdateOutcome::success, "signatures up to date"},
        {UpdateOutcome::failure, "failed"},
        {UpdateOutcome::nothingAssigned, "no signatures are assigned to alice@example.com"},
        {UpdateOutcome::unusableConfiguration, "not run, no signature server is set"},
    };
    for (const auto& [outcome, text] : cases) {
        UpdateResult result;
        result.outcome = outcome;
        result.address = "alice@example.com";
        EXPECT_EQ(statusToolTip("Quillary Agent", result, end),
                  "Quillary Agent\nLast update 2024-06-03 14:05: " + text);
    }
}

}  // namespace
}  // namespace quillary
