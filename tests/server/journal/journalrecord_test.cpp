/*
 * Checks that journalRecord turns a receive time, a peer address and a ReceivedTrade into one JSON
 * object on one line, ending in a newline, with its keys always in the same order. Each row of
 * recordRows goes through the one parameterized test and is compared byte for byte with its
 * expected text.
 */
#include "server/journal/journalrecord.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

using RecordRow = test::TableRow<ReceivedTrade, const char*>;

class JournalRecord : public testing::TestWithParam<RecordRow> { };

TEST_P(JournalRecord, isOneJsonLineWithEveryField)
{
    const RecordRow& row = GetParam();
    // The time and peer are the same in every row, so only the trade varies; side comes out as 0
    // for Buy and 1 for Sell.
    EXPECT_EQ(journalRecord("2023-09-25T08:00:01.250Z", "127.0.0.1:40312", row.input), row.expected);
}

const RecordRow recordRows[] = {
    {"as_the_client_sends_it", {Side::Buy, "ABC", 100, 12.5, "t1", "t1008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":"ABC","volume":100,)"
        R"("price":12.5,"username":"t1","clientOrderId":"t1008KS001"})"
        "\n"},
    {"sell_with_large_numbers", {Side::Sell, "X", 9223372036854775807, 1e20, "", "008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":1,"symbol":"X",)"
        R"("volume":9223372036854775807,"price":1e+20,"username":"","clientOrderId":"008KS001"})"
        "\n"},
    {"price_keeps_every_digit", {Side::Buy, "X", 1, 0.1 + 0.2, "", "u008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":"X","volume":1,)"
        R"("price":0.30000000000000004,"username":"","clientOrderId":"u008KS001"})"
        "\n"},
    {"texts_escaped", {Side::Buy, "A\"B\\C", 1, 1.5e-6, "tab\there\nnl\x01soh\x7f", "x008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":"A\"B\\C","volume":1,)"
        R"("price":1.5e-06,"username":"tab\there\nnl\u0001soh\u007f","clientOrderId":"x008KS001"})"
        "\n"},
    {"non_ascii_as_utf8", {Side::Buy, "\u00C4\U0001F600", 1, 2, "\u65E5", "\u65E5008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":")"
        "\xC3\x84\xF0\x9F\x98\x80"
        R"(","volume":1,"price":2,"username":")"
        "\xE6\x97\xA5"
        R"(","clientOrderId":")"
        "\xE6\x97\xA5"
        R"(008KS001"})"
        "\n"},
};

INSTANTIATE_TEST_SUITE_P(Journal, JournalRecord, testing::ValuesIn(recordRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
