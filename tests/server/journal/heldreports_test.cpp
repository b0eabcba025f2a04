/*
 * Checks HeldReports against each of its two bounds, a report count of 3 and a byte limit of 33.
 * hold keeps records past the bound, and release drops the oldest, which lowers bytes and clears
 * full.
 */
#include "server/journal/heldreports.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

TEST(HeldReports, holdsEveryReportOldestFirstAndSaysWhenTheBoundIsReached)
{
    const struct {
        const char* what;
        std::size_t maxReports;
        std::size_t maxBytes;
    } rows[] = {{"reports", 3, 1000}, {"bytes", 100, 3 * 11}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        HeldReports held(row.maxReports, row.maxBytes);
        held.hold({"{\"a\":1}\n", "abc"});
        held.hold({"{\"b\":2}\n", "abc"});
        EXPECT_FALSE(held.full());
        held.hold({"{\"c\":3}\n", "abc"});
        EXPECT_TRUE(held.full());
        held.hold({"{\"d\":4}\n", "abc"});
        // Past the bound, nothing is dropped: what is held goes to standard error at the stop.
        EXPECT_EQ(held.size(), 4U);
        EXPECT_EQ(held.bytes(), 4U * 11);

        held.release();
        held.release();
        EXPECT_EQ(held.oldest().record, "{\"c\":3}\n");
        EXPECT_FALSE(held.full());
        EXPECT_EQ(held.bytes(), 2U * 11);
    }
}

} // namespace
} // namespace talvenor::orderserver
