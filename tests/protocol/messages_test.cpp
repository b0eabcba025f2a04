/*
 * Checks the three message composers and their refusal of control characters. The expected wire
 * text is written in the `|` notation and converted by `wire` before comparing. In the expected
 * texts, the logon request and the trade report have no separator after their last field, while
 * the login reply ends every field with one. The control-character rows each wrap a whole composer
 * call in a `std::function`, so one suite covers every composer and every field.
 */
#include "protocol/messages.h"

#include "protocol/controlcharactererror.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"
#include "tests/thrownmessage.h"
#include "tests/wiretext.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace talvenor {
namespace {

using test::wire;

struct LogonRow {
    const char* name;
    std::u16string_view userId;
    std::u16string_view password;
    std::u16string_view expected;
};

class ComposeLogonRequest : public testing::TestWithParam<LogonRow> { };

// Values reach the wire untrimmed. DEL, no-break space and line separator pass through, because
// only characters below U+0020 are refused.
TEST_P(ComposeLogonRequest, sendsTheTextsAsTyped)
{
    const LogonRow& row = GetParam();
    EXPECT_EQ(composeLogonRequest(row.userId, row.password), wire(row.expected));
}

// An empty user id and password still give both fields, with empty values.
const LogonRow logonRows[] = {
    {"user_u1", u"u1", u"secret", u"35=A|553=u1|554=secret"},
    {"delete_and_no_break_space_kept", u"u\x7F", u"\u00A0pw\u2028", u"35=A|553=u\x7F|554=\u00A0pw\u2028"},
    {"empty_user_and_password", u"", u"", u"35=A|553=|554="},
    {"blanks_kept", u" u1 ", u" p w ", u"35=A|553= u1 |554= p w "},
    {"non_ascii", u"Jürgen", u"пароль", u"35=A|553=Jürgen|554=пароль"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ComposeLogonRequest, testing::ValuesIn(logonRows), test::rowName);

using TradeRow = test::TableRow<TradeReport, std::u16string_view>;

class ComposeTradeReport : public testing::TestWithParam<TradeRow> { };

TEST_P(ComposeTradeReport, writesTheFieldsInOrder)
{
    const TradeRow& row = GetParam();
    EXPECT_EQ(composeTradeReport(row.input), wire(row.expected));
}

// The fields come in a fixed order: type, side (Buy 0, Sell 1), stock, volume, price, user name
// and client order identifier. The price uses the general form, so 12.50 is written as 12.5 and
// 1e20 as 1E20.
const TradeRow tradeRows[] = {
    {"buy_example", {Side::Buy, u"ABC", 100, 12.50, u"t1", u"t1008KS001"},
        u"35=8|54=0|55=ABC|32=100|31=12.5|9003=t1|11=t1008KS001"},
    {"sell", {Side::Sell, u"XYZ", 5, 0.25, u"bob", u"bob008KS002"},
        u"35=8|54=1|55=XYZ|32=5|31=0.25|9003=bob|11=bob008KS002"},
    {"empty_user_name", {Side::Buy, u"ABC", 100, 12.5, u"", u"008KS001"},
        u"35=8|54=0|55=ABC|32=100|31=12.5|9003=|11=008KS001"},
    {"large_numbers", {Side::Sell, u"ABC", std::numeric_limits<std::int64_t>::max(), 1e20, u"t1", u"t1008KS003"},
        u"35=8|54=1|55=ABC|32=9223372036854775807|31=1E20|9003=t1|11=t1008KS003"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ComposeTradeReport, testing::ValuesIn(tradeRows), test::rowName);

// `text` is UTF-8 bytes, and the expected text is a byte string too, because `composeLoginReply`
// works on `std::string_view`.
struct LoginReplyRow {
    const char* name;
    std::string_view text;
    std::int32_t traderType;
    const char* expected;
};

class ComposeLoginReply : public testing::TestWithParam<LoginReplyRow> { };

TEST_P(ComposeLoginReply, terminatesEveryField)
{
    const LoginReplyRow& row = GetParam();
    EXPECT_EQ(composeLoginReply(row.text, row.traderType), wire(row.expected));
}

// The UTF-8 literal is split before "e" because "e" is a hex digit; "\x9Fe" would otherwise be
// read as a single escape.
const LoginReplyRow loginReplyRows[] = {
    {"accepted", "OK", 0, "35=LR|58=OK|9001=0|"},
    {"restricted", "OK", 1, "35=LR|58=OK|9001=1|"},
    {"refused", "Unknown user id or wrong password", 0, "35=LR|58=Unknown user id or wrong password|9001=0|"},
    {"utf8_text",
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        -7,
        "35=LR|58=Gr\xC3\xBC\xC3\x9F"
        "e|9001=-7|"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ComposeLoginReply, testing::ValuesIn(loginReplyRows), test::rowName);

// A value with a character below U+0020 must not reach the wire: the composer throws, naming the field.
struct ControlRow {
    const char* name;
    // A `std::function` lets rows call different composers with different arguments.
    std::function<void()> compose;
    const char* message;
};

class ControlCharacterInValue : public testing::TestWithParam<ControlRow> { };

TEST_P(ControlCharacterInValue, isRefusedWithTheFieldNamed)
{
    EXPECT_EQ(test::thrownMessage<ControlCharacterError>(GetParam().compose), GetParam().message);
}

// Fixes side, volume and price so that only the three text fields vary between rows.
TradeReport tradeWith(std::u16string_view stock, std::u16string_view username, std::u16string_view clientOrderId)
{
    return {Side::Buy, stock, 100, 12.5, username, clientOrderId};
}

// Several values put a field after the control character, such as "554=x" or "9001=1"; an SOH
// there would end the value and let the rest read as a separate field. The literals are split
// because '5', '3' and '9' after "\x01" would otherwise extend the hex escape. The stock with a
// trailing NUL needs an explicit length of 4, since a plain literal would stop at the NUL.
const ControlRow controlRows[] = {
    {"soh_in_user_id",
        [] {
            (void)composeLogonRequest(u"u1\x01"
                                      u"554=x",
                u"pw");
        },
        "The user id holds a control character; nothing was sent."},
    {"tab_in_password", [] { (void)composeLogonRequest(u"u1", u"p\tw"); },
        "The password holds a control character; nothing was sent."},
    {"soh_in_stock",
        [] {
            (void)composeTradeReport(tradeWith(u"ABC\x01"
                                               u"31=0.01",
                u"t1", u"t1008KS001"));
        },
        "The stock holds a control character; nothing was sent."},
    {"nul_at_end_of_stock",
        [] { (void)composeTradeReport(tradeWith(std::u16string_view(u"ABC\0", 4), u"t1", u"t1008KS001")); },
        "The stock holds a control character; nothing was sent."},
    {"line_feed_in_user_name", [] { (void)composeTradeReport(tradeWith(u"ABC", u"t\n1", u"t\n1008KS001")); },
        "The user name holds a control character; nothing was sent."},
    {"unit_separator_in_identifier", [] { (void)composeTradeReport(tradeWith(u"ABC", u"t1", u"t1008KS00\x1F")); },
        "The client order identifier holds a control character; nothing was sent."},
    {"soh_in_reply_text",
        [] {
            (void)composeLoginReply("no\x01"
                                    "9001=1",
                0);
        },
        "The text holds a control character; nothing was sent."},
};

INSTANTIATE_TEST_SUITE_P(Rows, ControlCharacterInValue, testing::ValuesIn(controlRows), test::rowName);

} // namespace
} // namespace talvenor
