/*
 * Runs checkTradeReport over trade report fields with the message type already taken off, and
 * reads the variant it returns: a ReceivedTrade with every field parsed, or a TradeRejection
 * holding a reason. The valid table shows that field order does not matter and that text is kept
 * as sent; the invalid table pins each rule's reason word for word.
 */
#include "server/messages/tradereportcheck.h"

#include "tests/wiretext.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

using test::wire;

// One accepted report: its wire text and the value each ReceivedTrade field must hold.
struct ValidRow {
    const char* name;
    const char* fields;
    Side side;
    std::string_view symbol;
    std::int64_t volume;
    double price;
    std::string_view username;
    std::string_view clientOrderId;
};

class ValidTradeReport : public testing::TestWithParam<ValidRow> { };

TEST_P(ValidTradeReport, givesEveryField)
{
    const ValidRow& row = GetParam();
    const auto checked = checkTradeReport(wire(row.fields));
    // The streamed reason is evaluated only when the assertion fails, and then checked does hold a
    // TradeRejection, so std::get cannot throw.
    ASSERT_TRUE(std::holds_alternative<ReceivedTrade>(checked)) << std::get<TradeRejection>(checked).reason;
    const auto& trade = std::get<ReceivedTrade>(checked);
    EXPECT_EQ(trade.side, row.side);
    EXPECT_EQ(trade.symbol, row.symbol);
    EXPECT_EQ(trade.volume, row.volume);
    // Price is compared exactly: each price text must parse to the same double as the literal in
    // its row.
    EXPECT_EQ(trade.price, row.price);
    EXPECT_EQ(trade.username, row.username);
    EXPECT_EQ(trade.clientOrderId, row.clientOrderId);
}

// The type field has been taken out already; the last field gets its SOH from the server.
const ValidRow validRows[] = {
    {"as_the_client_sends_it", "54=0|55=ABC|32=100|31=12.5|9003=t1|11=t1008KS001|", Side::Buy, "ABC", 100, 12.5, "t1",
        "t1008KS001"},
    {"sell", "54=1|55=ABC|32=1|31=1|9003=t1|11=t1008KS001|", Side::Sell, "ABC", 1, 1.0, "t1", "t1008KS001"},
    {"fields_in_another_order", "11=t1008KS001|31=12.5|9003=t1|32=100|55=ABC|54=1|", Side::Sell, "ABC", 100, 12.5, "t1",
        "t1008KS001"},
    {"empty_user_name", "54=0|55=ABC|32=100|31=12.5|9003=|11=008KS001|", Side::Buy, "ABC", 100, 12.5, "", "008KS001"},
    // The user name stays exactly as sent, since it is matched with a login that compared exactly.
    {"blanks_after_user_name_kept", "54=0|55=ABC|32=7|31=2|9003=t1 |11=t1 008KS001|", Side::Buy, "ABC", 7, 2.0, "t1 ",
        "t1 008KS001"},
    {"user_name_with_inner_blank", "54=0|55=ABC|32=7|31=2|9003=t 1|11=t 1008KS001|", Side::Buy, "ABC", 7, 2.0, "t 1",
        "t 1008KS001"},
    {"scientific_price", "54=0|55=ABC|32=1|31=1E20|9003=t1|11=t1008KS001|", Side::Buy, "ABC", 1, 1e20, "t1",
        "t1008KS001"},
    {"tiny_price", "54=0|55=ABC|32=1|31=1.5E-6|9003=t1|11=t1008KS001|", Side::Buy, "ABC", 1, 1.5e-6, "t1",
        "t1008KS001"},
    {"largest_volume", "54=0|55=ABC|32=9223372036854775807|31=1|9003=t1|11=t1008KS001|", Side::Buy, "ABC",
        9223372036854775807, 1.0, "t1", "t1008KS001"},
    {"non_ascii_symbol_and_user", "54=0|55=\u00C4\u00D6|32=1|31=1|9003=\u65E5\u672C|11=\u65E5\u672C008KS001|",
        Side::Buy, "\u00C4\u00D6", 1, 1.0, "\u65E5\u672C", "\u65E5\u672C008KS001"},
    {"extra_separators", "54=0|55=ABC|32=1|31=1|9003=t1|11=t1008KS001||", Side::Buy, "ABC", 1, 1.0, "t1", "t1008KS001"},
};

// The client order identifier must be the user name as sent followed by eight characters; with an
// empty user name it is those eight alone. Volume may reach the int64 maximum 9223372036854775807,
// prices may use exponents, and a doubled separator at the end is accepted.
INSTANTIATE_TEST_SUITE_P(TradeReport, ValidTradeReport, testing::ValuesIn(validRows), test::rowName);

using InvalidRow = test::TableRow<const char*, const char*>;

class InvalidTradeReport : public testing::TestWithParam<InvalidRow> { };

TEST_P(InvalidTradeReport, givesTheReason)
{
    const InvalidRow& row = GetParam();
    // Only the reason text is compared here; the handler tests show the prefix the server puts
    // before it when logging.
    const auto checked = checkTradeReport(wire(row.input));
    ASSERT_TRUE(std::holds_alternative<TradeRejection>(checked));
    EXPECT_EQ(std::get<TradeRejection>(checked).reason, row.expected);
}

// A blank symbol counts as absent. Volume must be a whole decimal above zero that fits int64, so
// 9223372036854775808 fails. Price must be finite and above zero with '.' as its point, so NAN,
// INF, 1E400, a comma and non-ASCII digits fail. The identifier rejects a cut or longer tail,
// another user's prefix, a final 'W' and lower case. A stray or repeated field is named by tag
// alone, so a password value never reaches the reason.
const InvalidRow invalidRows[] = {
    {"no_fields", "|", "no side (tag 54)"},
    {"side_two", "54=2|55=ABC|32=1|31=1|9003=t1|11=t1008KS001|", "side \"2\" is not 0 (buy) or 1 (sell)"},
    {"side_word", "54=BUY|55=ABC|32=1|31=1|9003=t1|11=t1008KS001|", "side \"BUY\" is not 0 (buy) or 1 (sell)"},
    {"no_symbol", "54=0|32=1|31=1|9003=t1|11=t1008KS001|", "no symbol (tag 55)"},
    {"blank_symbol", "54=0|55=  |32=1|31=1|9003=t1|11=t1008KS001|", "no symbol (tag 55)"},
    {"no_volume", "54=0|55=ABC|31=1|9003=t1|11=t1008KS001|", "no volume (tag 32)"},
    {"volume_zero", "54=0|55=ABC|32=0|31=1|9003=t1|11=t1008KS001|", "volume \"0\" is not a whole number above zero"},
    {"volume_negative", "54=0|55=ABC|32=-5|31=1|9003=t1|11=t1008KS001|",
        "volume \"-5\" is not a whole number above zero"},
    {"volume_with_decimals", "54=0|55=ABC|32=1.5|31=1|9003=t1|11=t1008KS001|",
        "volume \"1.5\" is not a whole number above zero"},
    {"volume_beyond_64_bits", "54=0|55=ABC|32=9223372036854775808|31=1|9003=t1|11=t1008KS001|",
        "volume \"9223372036854775808\" is not a whole number above zero"},
    {"volume_empty", "54=0|55=ABC|32=|31=1|9003=t1|11=t1008KS001|", "volume \"\" is not a whole number above zero"},
    {"no_price", "54=0|55=ABC|32=1|9003=t1|11=t1008KS001|", "no price (tag 31)"},
    {"price_zero", "54=0|55=ABC|32=1|31=0|9003=t1|11=t1008KS001|", "price \"0\" is not a finite number above zero"},
    {"price_negative", "54=0|55=ABC|32=1|31=-1.5|9003=t1|11=t1008KS001|",
        "price \"-1.5\" is not a finite number above zero"},
    {"price_nan", "54=0|55=ABC|32=1|31=NAN|9003=t1|11=t1008KS001|", "price \"NAN\" is not a finite number above zero"},
    {"price_infinite", "54=0|55=ABC|32=1|31=INF|9003=t1|11=t1008KS001|",
        "price \"INF\" is not a finite number above zero"},
    {"price_overflows", "54=0|55=ABC|32=1|31=1E400|9003=t1|11=t1008KS001|",
        "price \"1E400\" is not a finite number above zero"},
    {"price_comma_decimal", "54=0|55=ABC|32=1|31=12,5|9003=t1|11=t1008KS001|",
        "price \"12,5\" is not a finite number above zero"},
    {"price_two_points", "54=0|55=ABC|32=1|31=1.2.3|9003=t1|11=t1008KS001|",
        "price \"1.2.3\" is not a finite number above zero"},
    {"price_arabic_indic_digits", "54=0|55=ABC|32=1|31=\u0661|9003=t1|11=t1008KS001|",
        "price \"\u0661\" is not a finite number above zero"},
    {"no_user_name", "54=0|55=ABC|32=1|31=1|11=t1008KS001|", "no user name (tag 9003)"},
    {"no_identifier", "54=0|55=ABC|32=1|31=1|9003=t1|", "no client order identifier (tag 11)"},
    {"empty_identifier", "54=0|55=ABC|32=1|31=1|9003=t1|11=|", "no client order identifier (tag 11)"},
    {"identifier_cut_short", "54=0|55=ABC|32=1|31=1|9003=t1|11=t1008KS00|",
        "client order identifier \"t1008KS00\" is not the user name followed by eight identifier characters"},
    {"identifier_of_another_user", "54=0|55=ABC|32=1|31=1|9003=t1|11=t2008KS001|",
        "client order identifier \"t2008KS001\" is not the user name followed by eight identifier characters"},
    {"identifier_character_beyond_v", "54=0|55=ABC|32=1|31=1|9003=t1|11=t1008KS00W|",
        "client order identifier \"t1008KS00W\" is not the user name followed by eight identifier characters"},
    {"blank_between_user_name_and_identifier", "54=0|55=ABC|32=1|31=1|9003= t1 |11= t1 008KS001|",
        "client order identifier \"t1 008KS001\" is not the user name followed by eight identifier characters"},
    {"user_name_with_blank_not_in_identifier", "54=0|55=ABC|32=1|31=1|9003=t 1|11=t1008KS001|",
        "client order identifier \"t1008KS001\" is not the user name followed by eight identifier characters"},
    {"nine_identifier_characters", "54=0|55=ABC|32=1|31=1|9003=t1|11=t10008KS001|",
        "client order identifier \"t10008KS001\" is not the user name followed by eight identifier characters"},
    {"identifier_in_lower_case", "54=0|55=ABC|32=1|31=1|9003=t1|11=t1008ks001|",
        "client order identifier \"t1008ks001\" is not the user name followed by eight identifier characters"},
    {"foreign_field_value_not_quoted", "54=0|55=ABC|32=1|31=1|9003=t1|11=t1008KS001|554=s3cret|",
        "unexpected field \"554\""},
    {"field_twice", "54=0|55=ABC|32=1|31=1|9003=t1|11=t1008KS001|54=1|", "unexpected field \"54\""},
    {"text_without_tag", "54=0|55=ABC|32=1|31=1|9003=t1|11=t1008KS001|junk|more=1|", "unexpected field \"junk\""},
};

INSTANTIATE_TEST_SUITE_P(TradeReport, InvalidTradeReport, testing::ValuesIn(invalidRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
