// SPDX-License-Identifier: MIT
// The module's clock conversion, checked against dates worked out by hand.
#include <gtest/gtest.h>

#include "simModule.h"

using orvan::sim::timeOfDayFromUnix;

// Runs a table of Unix seconds and nanoseconds through timeOfDayFromUnix and compares both
// results, milliseconds since midnight and day count. Day 0 is Unix day 5113 (441763200 / 86400).
// Nanoseconds are cut, not rounded: 86399 s and 999999999 ns give 86399999 ms.
TEST(SimClock, TimeOfDayCountsFromMidnightAnd1984)
{
    struct Case {
        const char* what;
        std::int64_t sec, nsec;
        std::uint32_t ms;
        std::uint16_t days;
    };
    const Case cases[] = {
        {"1 January 1984, midnight", 441763200, 0, 0, 0},
        {"last millisecond of that day", 441763200 + 86399, 999999999, 86399999, 0},
        {"29 February 2024, 12:34:56.789 (answer bytes 95 2C B3 02 4D 39)", 1709210096, 789000000, 0x02B32C95,
         0x394D},
        {"6 June 2163, the last day the count holds", 6103987200, 0, 0, 65535},
        {"before 1984: day 0", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the row in a failure; EXPECT lets later rows still run.
        SCOPED_TRACE(c.what);
        const auto t = timeOfDayFromUnix(c.sec, c.nsec);
        EXPECT_EQ(t.ms, c.ms);
        EXPECT_EQ(t.days, c.days);
    }
}
