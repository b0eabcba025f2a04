/*
 * Tests RepeatedOrderIds, which remembers each pair of user and client order identifier seen on
 * the current UTC day and answers whether the pair came before. Its memory is bounded both by
 * entry count and by byte total, and the oldest pairs go first; noteText words the console note
 * for a repeat.
 */
#include "server/messages/repeatedorderids.h"

#include <gtest/gtest.h>

#include <string>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatedOrderIds::Clock;

// 2027-01-15T00:00:00Z.
const Clock::time_point midnight = Clock::time_point(std::chrono::seconds(1'799'971'200));

// Rows run through one object in order. 'tradert' plus 'rader008KS001' gives the same bytes as the
// first row yet no match, so user and identifier are kept apart; at midnight + 30h the first day's
// KS002 is gone, so a new UTC day starts empty.
TEST(RepeatedOrderIds, repeatOfUserAndIdentifierOnOneUtcDayIsNoticed)
{
    RepeatedOrderIds repeats;
    const struct {
        const char* what;
        const char* username;
        const char* clientOrderId;
        Clock::time_point receivedAt;
        bool seenBefore;
    } rows[] = {
        {"first", "trader", "trader008KS001", midnight + 9h, false},
        {"same later that day", "trader", "trader008KS001", midnight + 23h + 59min, true},
        {"another identifier", "trader", "trader008KS002", midnight + 10h, false},
        {"another user", "restricted", "trader008KS001", midnight + 10h, false},
        {"same bytes split elsewhere", "tradert", "rader008KS001", midnight + 10h, false},
        {"next UTC day", "trader", "trader008KS001", midnight + 24h, false},
        {"again on the next day", "trader", "trader008KS001", midnight + 30h, true},
        {"the day before was forgotten", "trader", "trader008KS002", midnight + 30h, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(repeats.seenBefore(row.username, row.clientOrderId, row.receivedAt), row.seenBefore) << row.what;
}

TEST(RepeatedOrderIds, oldestIdentifiersAreForgottenBeyondTheBounds)
{
    const struct {
        const char* what;
        std::size_t capacity;
        std::size_t bytes;
    } rows[] = {{"count", 3, 1000}, {"bytes", 100, 3 * std::string("u\x01u00000000").size()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RepeatedOrderIds repeats(row.capacity, row.bytes);
        for (const char* id : {"u00000000", "u00000001", "u00000002", "u00000003"})
            EXPECT_FALSE(repeats.seenBefore("u", id, midnight));
        EXPECT_EQ(repeats.size(), 3U);
        EXPECT_TRUE(repeats.seenBefore("u", "u00000003", midnight));
        EXPECT_FALSE(repeats.seenBefore("u", "u00000000", midnight)) << "the oldest is forgotten";
    }
}

TEST(RepeatedOrderIds, noteQuotesThePeersTexts)
{
    EXPECT_EQ(RepeatedOrderIds::noteText("tra\"der", "tra\"der\n08KS001"),
        "trade \"tra\\\"der\\u000a08KS001\": user \"tra\\\"der\" sent this client order identifier before today "
        "(UTC); both trades are journaled");
}

} // namespace
} // namespace talvenor::orderserver
