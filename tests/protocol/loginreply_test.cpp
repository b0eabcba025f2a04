/*
 * Checks how a login reply is read from a received text, how a reply is judged, and which
 * conversion error a bad trader type raises. The `read` helper follows the same steps as the main
 * window: it takes the message type out of the message, then hands the type and the rest to
 * `FIXParseMsg`. The rows are written in the `|` notation that `wire` turns into a message. The
 * verdict rows build `LoginReply` values directly, so the verdicts are tested apart from parsing.
 */
#include "protocol/loginreply.h"

#include "protocol/conversionerror.h"
#include "protocol/utf8.h"
#include "tests/rowname.h"
#include "tests/tablerow.h"
#include "tests/thrownmessage.h"
#include "tests/wiretext.h"

#include <gtest/gtest.h>

#include <ostream>

namespace talvenor {

// Sits in the `talvenor` namespace, beside `LoginReply`, so gtest finds it for failure output. The
// text is converted to UTF-8 so that non-ASCII replies print readably.
void PrintTo(const LoginReply& reply, std::ostream* out)
{
    *out << "{'" << toUtf8(reply.text) << "', " << reply.tradertype << "}";
}

namespace {

using test::wire;

// What the main window reads from one received text: its type, then the rest.
std::optional<LoginReply> read(std::u16string_view received)
{
    std::u16string message = wire(received);
    // `takeMessageType` gets the non-const message, and the rest of the message is what
    // `FIXParseMsg` reads next.
    const std::u16string type = takeMessageType(message);
    // No type, as in the rows where tag 35 is missing, unterminated or only a suffix of another
    // tag, gives no reply at all.
    if (type.empty())
        return std::nullopt;
    // A type other than `LR`, compared case-sensitively per the rows, also yields `std::nullopt`.
    return FIXParseMsg(type, message);
}

using ReplyRow = test::TableRow<std::u16string_view, std::optional<LoginReply>>;

class LoginReplyRead : public testing::TestWithParam<ReplyRow> { };

TEST_P(LoginReplyRead, saysWhatTheServerSent)
{
    EXPECT_EQ(read(GetParam().input), GetParam().expected);
}

// The fields may come in any order, and the first of repeated fields wins. The text and
// trader-type values are trimmed of blanks. A missing or empty text reads as an empty string, not
// as a failure.
const ReplyRow replyRows[] = {
    {"ok_trader_type_0", u"35=LR|58=OK|9001=0|", LoginReply{u"OK", 0}},
    {"ok_restricted_trader", u"35=LR|58=OK|9001=1|", LoginReply{u"OK", 1}},
    {"ok_negative_trader_type", u"35=LR|58=OK|9001=-1|", LoginReply{u"OK", -1}},
    {"blanks_trimmed", u"35=LR|58= OK |9001= 1 |", LoginReply{u"OK", 1}},
    {"refused", u"35=LR|58=Invalid password|9001=0|", LoginReply{u"Invalid password", 0}},
    {"empty_text", u"35=LR|58=|9001=0|", LoginReply{u"", 0}},
    {"missing_text", u"35=LR|9001=0|", LoginReply{u"", 0}},
    {"non_ascii_text", u"35=LR|58=Zugang verweigert: Ä|9001=0|", LoginReply{u"Zugang verweigert: Ä", 0}},
    {"type_not_first", u"58=OK|35=LR|9001=1|", LoginReply{u"OK", 1}},
    {"trader_type_first", u"9001=1|58=OK|35=LR|", LoginReply{u"OK", 1}},
    {"two_replies_first_counts", u"35=LR|58=OK|9001=1|35=LR|58=No|9001=0|", LoginReply{u"OK", 1}},
    {"other_type_ignored", u"35=8|58=OK|9001=1|", std::nullopt},
    {"type_case_sensitive", u"35=lr|58=OK|9001=1|", std::nullopt},
    {"type_missing", u"58=OK|9001=1|", std::nullopt},
    {"type_unterminated", u"58=OK|9001=1|35=LR", std::nullopt},
    {"type_only_inside_another_tag", u"9035=LR|58=OK|9001=1|", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Rows, LoginReplyRead, testing::ValuesIn(replyRows), test::rowName);

// A plain struct rather than `TableRow`, because each row carries two expected flags.
struct VerdictRow {
    const char* name;
    LoginReply reply;
    bool accepted;
    bool restricted;
};

class LoginReplyVerdict : public testing::TestWithParam<VerdictRow> { };

TEST_P(LoginReplyVerdict, acceptsOnlyOkAndRestrictsOnlyTypeOne)
{
    // Acceptance needs the text to be exactly "OK": "ok", "OK." and "" are all refused.
    EXPECT_EQ(GetParam().reply.accepted(), GetParam().accepted);
    // Restriction follows the trader type alone, so it holds for a refused reply with type 1 too,
    // while types 0, 2 and -1 are never restricted.
    EXPECT_EQ(GetParam().reply.restricted(), GetParam().restricted);
}

const VerdictRow verdictRows[] = {
    {"ok_type_0", {u"OK", 0}, true, false},
    {"ok_type_1", {u"OK", 1}, true, true},
    {"ok_type_2", {u"OK", 2}, true, false},
    {"ok_type_minus_1", {u"OK", -1}, true, false},
    {"lower_case_ok", {u"ok", 0}, false, false},
    {"ok_with_more", {u"OK.", 0}, false, false},
    {"empty", {u"", 0}, false, false},
    {"refused_type_1", {u"Invalid password", 1}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, LoginReplyVerdict, testing::ValuesIn(verdictRows), test::rowName);

using BadTraderTypeRow = test::TableRow<std::u16string_view, const char*>;

class LoginReplyBadTraderType : public testing::TestWithParam<BadTraderTypeRow> { };

TEST_P(LoginReplyBadTraderType, throwsTheConversionError)
{
    // `thrownMessage` runs the lambda and returns the `ConversionError` message; the reply itself
    // is discarded.
    EXPECT_EQ(test::thrownMessage<ConversionError>([&] { (void)read(GetParam().input); }), GetParam().expected);
}

// A missing, unterminated, empty or blank trader-type field all reach the integer conversion as
// '', because the blanks are trimmed first. 2147483648 is one past the 32-bit maximum.
const BadTraderTypeRow badTraderTypeRows[] = {
    {"missing", u"35=LR|58=OK|", "'' is not a valid integer value"},
    {"missing_with_refusal", u"35=LR|58=Invalid password|", "'' is not a valid integer value"},
    {"unterminated", u"35=LR|58=OK|9001=1", "'' is not a valid integer value"},
    {"empty", u"35=LR|58=OK|9001=|", "'' is not a valid integer value"},
    {"blank", u"35=LR|58=OK|9001=  |", "'' is not a valid integer value"},
    {"letters", u"35=LR|58=OK|9001=abc|", "'abc' is not a valid integer value"},
    {"decimal", u"35=LR|58=OK|9001=1.0|", "'1.0' is not a valid integer value"},
    {"out_of_range", u"35=LR|58=OK|9001=2147483648|", "'2147483648' is not a valid integer value"},
    {"non_ascii", u"35=LR|58=OK|9001=Ä|", "'Ä' is not a valid integer value"},
};

INSTANTIATE_TEST_SUITE_P(Rows, LoginReplyBadTraderType, testing::ValuesIn(badTraderTypeRows), test::rowName);

} // namespace
} // namespace talvenor
