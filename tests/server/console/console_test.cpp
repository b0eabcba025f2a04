/*
 * Checks that `utcTimestamp` writes a microsecond UTC time as ISO 8601 with milliseconds and a Z
 * suffix.
 */
#include "server/console/console.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono;

using TimestampRow = test::TableRow<sys_time<microseconds>, const char*>;

class UtcTimestamp : public testing::TestWithParam<TimestampRow> { };

TEST_P(UtcTimestamp, isIso8601WithMilliseconds)
{
    EXPECT_EQ(utcTimestamp(GetParam().input), GetParam().expected);
}

const TimestampRow timestampRows[] = {
    {"epoch", sys_days(1970y / January / 1), "1970-01-01T00:00:00.000Z"},
    {"leap_day_just_before_midnight", sys_days(2024y / February / 29) + 23h + 59min + 59s + 999999us,
        "2024-02-29T23:59:59.999Z"},
    {"milliseconds_cut_not_rounded", sys_days(2023y / September / 25) + 8h + 1s + 250900us, "2023-09-25T08:00:01.250Z"},
};

INSTANTIATE_TEST_SUITE_P(Timestamp, UtcTimestamp, testing::ValuesIn(timestampRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
