/*
 * Tests spillRecord and readSpillRecord, which write a stored trade row as one JSON line and read
 * such a line back. readSpillRecord returns a variant that holds either the TradeRow or a string
 * naming the fault. One parameterized test writes edge-case rows, checks that each line begins as
 * journalRecord's line does, and reads it back to an equal row. Another feeds broken lines and
 * compares the fault text, and a last test reads a line written by hand with blanks and escapes.
 */
#include "server/journal/journal.h"
#include "server/journal/spillrecord.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

#include <limits>

namespace talvenor::orderserver {
namespace {

// All rows share the server, run, report, time and peer, and take their client order id from the
// username plus a fixed suffix, so only symbol, volume, price and username change.
TradeRow rowWith(std::string symbol, std::int64_t volume, double price, std::string username)
{
    std::string clientOrderId = username + "009Q7001";
    return TradeRow{"desk-1", 4611686018427387904, 17, "2026-12-11T11:51:30.302Z", "127.0.0.1:43610",
        ReceivedTrade{Side::Sell, std::move(symbol), volume, price, std::move(username), std::move(clientOrderId)}};
}

struct RoundTripRow {
    const char* name;
    TradeRow row;
};

class SpillRecordRoundTrip : public testing::TestWithParam<RoundTripRow> { };

TEST_P(SpillRecordRoundTrip, readsBackWhatItWrote)
{
    const TradeRow& row = GetParam().row;
    const std::string record = spillRecord(row);
    // The newline belongs to the record, and the closing brace before it ends the object.
    ASSERT_TRUE(record.ends_with("}\n"));
    // The journal's own record, with the key behind it.
    const std::string journal = journalRecord(row.received, row.peer, row.trade);
    // Both lines lose their last two characters, the "}\n", so the spill record must start with
    // the journal's fields in the same order, and its own keys come after them.
    EXPECT_EQ(record.substr(0, journal.size() - 2), journal.substr(0, journal.size() - 2));

    // readSpillRecord takes the line without its newline.
    const auto read = readSpillRecord(std::string_view(record).substr(0, record.size() - 1));
    ASSERT_TRUE(std::holds_alternative<TradeRow>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<TradeRow>(read), row);
}

// Rows push each field to its limit: quotes, control bytes, C1 controls and line separators in
// texts, characters beyond the basic plane, the largest int64 volume, the largest and the smallest
// positive double price, a price with many digits, and an empty username.
const RoundTripRow roundTrips[] = {
    {"plain", rowWith("ABC", 100, 12.5, "trader")},
    {"quotes_and_backslashes", rowWith("A\"B\\C", 1, 0.1, "o\"brien")},
    {"controls_escaped", rowWith("A\tB\nC\x01\x7F", 1, 1, "trader")},
    {"c1_and_line_separators",
        rowWith("A\xC2\x85"
                "B\xE2\x80\xA8"
                "C",
            1, 1, "trader")},
    {"utf8_beyond_the_basic_plane", rowWith("\xF0\x9F\x93\x88 \xE6\xA0\xAA", 1, 1, "j\xC3\xBCrgen")},
    {"largest_volume", rowWith("ABC", std::numeric_limits<std::int64_t>::max(), 1, "trader")},
    {"largest_price", rowWith("ABC", 1, std::numeric_limits<double>::max(), "trader")},
    {"smallest_price", rowWith("ABC", 1, std::numeric_limits<double>::denorm_min(), "trader")},
    {"price_with_many_digits", rowWith("ABC", 1, 123456789.12345679, "trader")},
    {"empty_username", rowWith("ABC", 1, 1, "")},
};

INSTANTIATE_TEST_SUITE_P(SpillRecord, SpillRecordRoundTrip, testing::ValuesIn(roundTrips), test::rowName);

using BadLineRow = test::TableRow<std::string, std::string>;

class BadSpillLine : public testing::TestWithParam<BadLineRow> { };

TEST_P(BadSpillLine, isRefusedWithItsFault)
{
    // On refusal the string alternative holds the fault, and the whole text is compared.
    const auto read = readSpillRecord(GetParam().input);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << "read as a row";
    EXPECT_EQ(std::get<std::string>(read), GetParam().expected);
}

// A line readSpillRecord accepts, with the spill keys server, run and report after the journal's
// keys; the bad lines below are built from it.
const std::string good = R"({"received":"2026-12-11T11:51:30.302Z","peer":"127.0.0.1:1","side":0,"symbol":"ABC",)"
                         R"("volume":100,"price":12.5,"username":"trader","clientOrderId":"trader009Q7001",)"
                         R"("server":"desk-1","run":7,"report":1})";

// The good line with one value replaced.
std::string with(const std::string& key, const std::string& value)
{
    // at falls just past the key's closing quote and colon: for "side", find gives the opening
    // quote, and adding 4 + 3 lands on the value's first character.
    const std::size_t at = good.find("\"" + key + "\":") + key.size() + 3;
    // For a text value the search for the ending , or } starts at the text's closing quote, so a
    // comma inside the text cannot end the value early; for a number it starts at the value
    // itself. with("side", "2") thus replaces the 0 between "side": and the next comma.
    const std::size_t end = good.find_first_of(",}", good[at] == '"' ? good.find('"', at + 1) : at);
    return good.substr(0, at) + value + good.substr(end);
}

// The faults cover the object's shape, the set of keys and each value. Volume must be a whole
// number from 1 up, and 9223372036854775808 is one past the largest int64. Price must be finite
// and above zero, so 1e999 is refused. Side must be the number 0 or 1, received a real time, and
// texts valid UTF-8 with no U+0000, no lone surrogate and no raw control byte. good.substr(0, 20)
// ends inside the time text, before its closing quote.
const BadLineRow badLines[] = {
    {"not_json", "received 2026", "not a JSON object"},
    {"an_array", "[1]", "not a JSON object"},
    {"cut_off", good.substr(0, good.find(",\"side\"")), "expected , or } after the value of \"peer\""},
    {"cut_inside_a_text", good.substr(0, 20), "the value of \"received\" is not a string or a number"},
    {"more_behind", good + "x", "more behind the object"},
    {"missing_key", R"({"received":"2026-12-11T11:51:30.302Z"})", "no \"peer\""},
    {"extra_key", good.substr(0, good.size() - 1) + R"(,"note":"x"})", "a key that is not a spill file's"},
    {"key_twice", good.substr(0, good.size() - 1) + R"(,"run":8})", "\"run\" appears twice"},
    {"side_two", with("side", "2"), "\"side\" is not 0 or 1"},
    {"side_as_text", with("side", "\"0\""), "\"side\" is not 0 or 1"},
    {"volume_zero", with("volume", "0"), "\"volume\" is not a whole number above zero"},
    {"volume_beyond_64_bits", with("volume", "9223372036854775808"), "\"volume\" is not a whole number above zero"},
    {"volume_with_fraction", with("volume", "1.5"), "\"volume\" is not a whole number above zero"},
    {"price_negative", with("price", "-1"), "\"price\" is not a finite number above zero"},
    {"price_beyond_double", with("price", "1e999"), "\"price\" is not a finite number above zero"},
    {"run_as_text", with("run", "\"7\""), "\"run\" or \"report\" is not a whole number"},
    {"received_not_a_date", with("received", "\"yesterday\""),
        "\"received\" is not a time such as \"2026-12-11T11:51:30.302Z\""},
    {"received_february_30", with("received", "\"2026-02-30T11:51:30.302Z\""),
        "\"received\" is not a time such as \"2026-12-11T11:51:30.302Z\""},
    {"received_hour_24", with("received", "\"2026-12-11T24:00:00.000Z\""),
        "\"received\" is not a time such as \"2026-12-11T11:51:30.302Z\""},
    {"empty_symbol", with("symbol", "\"\""),
        "\"peer\", \"symbol\", \"username\", \"clientOrderId\" and \"server\" must be texts, the symbol not empty"},
    {"symbol_a_number", with("symbol", "5"),
        "\"peer\", \"symbol\", \"username\", \"clientOrderId\" and \"server\" must be texts, the symbol not empty"},
    {"nul_in_symbol", with("symbol", R"("A\u0000B")"), "a text holds U+0000, which the database cannot keep"},
    {"lone_surrogate", with("symbol", R"("\ud800")"), "the value of \"symbol\" is not a string or a number"},
    {"raw_control_in_text", with("symbol", "\"A\tB\""), "the value of \"symbol\" is not a string or a number"},
    {"unknown_escape", with("symbol", R"("A\qB")"), "the value of \"symbol\" is not a string or a number"},
    {"invalid_utf8", with("symbol", "\"A\xFF\""), "not valid UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(SpillRecord, BadSpillLine, testing::ValuesIn(badLines), test::rowName);

TEST(SpillRecord, escapedTextsAndBlanksAreRead)
{
    const auto read = readSpillRecord(
        R"( { "received" : "2026-12-11T11:51:30.302Z", "peer":"p", "side":1, "symbol":"\u00fc\ud83d\udcc8\/",)"
        R"( "volume":2, "price":3, "username":"u", "clientOrderId":"u009Q7001", "server":"s", "run":-5, "report":9 } )");
    ASSERT_TRUE(std::holds_alternative<TradeRow>(read)) << std::get<std::string>(read);
    const TradeRow& row = std::get<TradeRow>(read);
    EXPECT_EQ(row.trade.symbol, "\xC3\xBC\xF0\x9F\x93\x88/");
    EXPECT_EQ(row.trade.side, Side::Sell);
    EXPECT_EQ(row.run, -5);
}

} // namespace
} // namespace talvenor::orderserver
