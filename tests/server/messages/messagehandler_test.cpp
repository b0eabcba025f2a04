/*
 * Checks how MessageHandler turns wire bytes into an Outcome: a reply for the peer, a log text for
 * the console and possibly a trade. A Logon request takes two calls, parseLogon to pull out the
 * fields and loginOutcome to word the result of the accounts check made between them. Other
 * messages go through finalMessage. The tables cover accepted and refused logins, checks that
 * could not be made, and messages that are only logged.
 */
#include "server/messages/messagehandler.h"

#include "server/login/accounts.h"

#include "tests/wiretext.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

using test::wire;

// Each test gets a fresh, default-built handler, so no state carries from one row to the next.
MessageHandler handler()
{
    return MessageHandler();
}

// Two accounts, one per trader type: the tables expect alice to log in as type 0 and bob as type
// 1.
const Accounts accounts = Accounts::parse("alice:s3cret:0\nbob:b0b-pass:1\n", "accounts.txt");

// The server's path for a Logon request: read it, check it (on a worker thread there), answer.
Outcome answerLogon(std::string_view bytes)
{
    // A request that cannot be answered comes back as a finished Outcome rather than fields; the
    // invalid UTF-8 row takes this path and gets an empty reply.
    auto parsed = MessageHandler::parseLogon(bytes);
    if (auto* ignored = std::get_if<Outcome>(&parsed))
        return *ignored;
    const auto& fields = std::get<LogonFields>(parsed);
    // The user id is passed again so the outcome can name it in the log text, whatever the check
    // found.
    return MessageHandler::loginOutcome(fields.userId, accounts.checkLogin(fields.userId, fields.password));
}

struct LogonRow {
    const char* name;
    const char* request;
    const char* reply;
    const char* logText;
};

class LogonRequest : public testing::TestWithParam<LogonRow> { };

TEST_P(LogonRequest, isAnsweredAndLoggedWithoutThePassword)
{
    const LogonRow& row = GetParam();
    // Every refusal sends one text with type 0, so the peer cannot tell an unknown user from a
    // wrong password; only the log text tells them apart, and it escapes control characters in the
    // user id.
    const Outcome outcome = answerLogon(wire(row.request));
    EXPECT_EQ(outcome.reply, wire(row.reply));
    EXPECT_EQ(outcome.logText, row.logText);
    EXPECT_FALSE(outcome.trade);
    // The log text may name the user but never any password the rows send, right or wrong.
    for (const char* password : {"s3cret", "b0b-pass", "wrong-pw"})
        EXPECT_EQ(outcome.logText.find(password), std::string::npos) << password;
}

// Requests as the client sends them: no SOH behind the password.
const LogonRow logonRows[] = {
    {"normal_trader", "35=A|553=alice|554=s3cret", "35=LR|58=OK|9001=0|", "login accepted: \"alice\", trader type 0"},
    {"restricted_trader", "35=A|553=bob|554=b0b-pass", "35=LR|58=OK|9001=1|", "login accepted: \"bob\", trader type 1"},
    {"password_ended_by_soh", "35=A|553=alice|554=s3cret|", "35=LR|58=OK|9001=0|",
        "login accepted: \"alice\", trader type 0"},
    {"fields_in_another_order", "35=A|554=s3cret|553=alice", "35=LR|58=OK|9001=0|",
        "login accepted: \"alice\", trader type 0"},
    // Compared exactly as they arrive: a blank typed before or after is part of the text.
    {"blank_after_user_id", "35=A|553=alice |554=s3cret", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: unknown user id \"alice \""},
    {"blanks_around_user_id", "35=A|553= alice |554=s3cret", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: unknown user id \" alice \""},
    {"blanks_around_password", "35=A|553=alice|554= s3cret ", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: wrong password for \"alice\""},
    {"blank_after_password_ended_by_soh", "35=A|553=alice|554=s3cret |",
        "35=LR|58=Unknown user id or wrong password|9001=0|", "login refused: wrong password for \"alice\""},
    {"tab_before_user_id", "35=A|553=\talice|554=s3cret", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: unknown user id \"\\u0009alice\""},
    {"wrong_password", "35=A|553=alice|554=wrong-pw", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: wrong password for \"alice\""},
    {"password_of_another_user", "35=A|553=alice|554=b0b-pass", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: wrong password for \"alice\""},
    {"empty_password", "35=A|553=alice|554=", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: wrong password for \"alice\""},
    {"password_cut_by_a_split_write", "35=A|553=alice|554=s3c", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: wrong password for \"alice\""},
    {"unknown_user", "35=A|553=mallory|554=wrong-pw", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: unknown user id \"mallory\""},
    {"user_id_in_other_case", "35=A|553=Alice|554=s3cret", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: unknown user id \"Alice\""},
    {"empty_user_id", "35=A|553=|554=", "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: unknown user id \"\""},
    {"user_id_with_control_characters", "35=A|553=al\nice|554=s3cret",
        "35=LR|58=Unknown user id or wrong password|9001=0|", "login refused: unknown user id \"al\\u000aice\""},
    {"invalid_utf8_not_answered", "35=A|553=alice|554=s3cret\xC3", "", "Logon request ignored: not valid UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(MessageHandler, LogonRequest, testing::ValuesIn(logonRows), test::rowName);

// check holds a result, an empty optional and a reason text; reply and logText are what that
// result must give for user alice.
struct UncheckedRow {
    const char* name;
    LoginCheck check;
    const char* reply;
    const char* logText;
};

class LoginNotChecked : public testing::TestWithParam<UncheckedRow> { };

// What only an accounts table gives: a row that cannot be used looks to the peer like a wrong
// password; a table that cannot be read, like a server that is down.
TEST_P(LoginNotChecked, isRefusedWithTheTextForThePeerAndTheReasonForTheConsole)
{
    const UncheckedRow& row = GetParam();
    // loginOutcome is given a made-up check, since the accounts table here never yields these
    // results.
    const Outcome outcome = MessageHandler::loginOutcome("alice", row.check);
    EXPECT_EQ(outcome.reply, wire(row.reply));
    EXPECT_EQ(outcome.logText, row.logText);
}

// A bad account row looks to the peer like a wrong password while the console gets the row's
// reason; an unreadable table and a busy server each get their own reply text, and the busy case
// has no reason to add.
const UncheckedRow uncheckedRows[] = {
    {"bad_account", {LoginResult::BadAccount, std::nullopt, "accounts row \"alice\": the password is empty"},
        "35=LR|58=Unknown user id or wrong password|9001=0|",
        "login refused: accounts row \"alice\": the password is empty"},
    {"accounts_unavailable", {LoginResult::Unavailable, std::nullopt, "no answer from the database within 5 s"},
        "35=LR|58=order server unavailable|9001=0|",
        "login refused: order server unavailable, the accounts cannot be read for \"alice\": no answer from the "
        "database within 5 s"},
    {"busy", {LoginResult::Busy, std::nullopt, {}}, "35=LR|58=The server is busy; please try again in a moment|9001=0|",
        "login refused: server busy, not checked: \"alice\""},
};

INSTANTIATE_TEST_SUITE_P(MessageHandler, LoginNotChecked, testing::ValuesIn(uncheckedRows), test::rowName);

// Side tag 54 = 1 is read as Sell; a valid trade is kept with no reply.
TEST(MessageHandler, validTradeReportIsKeptAndLogged)
{
    const Outcome outcome = handler().finalMessage(wire("35=8|54=1|55=ABC|32=100|31=12.5|9003=t1|11=t1008KS001"));
    ASSERT_TRUE(outcome.trade);
    EXPECT_EQ(outcome.trade->side, Side::Sell);
    EXPECT_EQ(outcome.trade->clientOrderId, "t1008KS001");
    EXPECT_EQ(outcome.logText, "trade \"t1008KS001\": SELL 100 \"ABC\" at 12.5 for user \"t1\"");
    EXPECT_TRUE(outcome.reply.empty());
}

using IgnoredRow = test::TableRow<const char*, const char*>;

class IgnoredFinalMessage : public testing::TestWithParam<IgnoredRow> { };

TEST_P(IgnoredFinalMessage, isLoggedWithTheReasonOnly)
{
    const IgnoredRow& row = GetParam();
    const Outcome outcome = handler().finalMessage(wire(row.input));
    EXPECT_FALSE(outcome.trade);
    EXPECT_TRUE(outcome.reply.empty());
    EXPECT_EQ(outcome.logText, row.expected);
}

// Rejected reports carry checkTradeReport's reason behind "Trade report rejected: ". Bad UTF-8 is
// refused even with tag 35 present, so that check comes before the type is read; bytes with no tag
// 35 are ignored too, and a Logon request reaching finalMessage is logged as unanswered.
const IgnoredRow ignoredRows[] = {
    {"invalid_trade_report", "35=8|54=0|55=ABC|32=0|31=1|9003=t1|11=t1008KS001",
        "Trade report rejected: volume \"0\" is not a whole number above zero"},
    {"trade_report_cut_short", "35=8|54=0|55=ABC|32=100|31=12.5|9003=t1|11=t1008K",
        "Trade report rejected: client order identifier \"t1008K\" is not the user name followed by eight identifier "
        "characters"},
    {"invalid_utf8", "35=8|54=0|55=\xFF\xFE|32=1|31=1|9003=t1|11=t1008KS001", "message ignored: not valid UTF-8"},
    {"garbage",
        "\x7F"
        "ELF\x02\x01\x01",
        "message ignored: no message type (tag 35)"},
    {"unknown_type", "35=D|55=ABC", "message ignored: unknown message type \"D\""},
    {"logon_request_at_end_of_stream", "35=A|553=alice",
        "Logon request not answered: the peer had closed the connection"},
};

INSTANTIATE_TEST_SUITE_P(MessageHandler, IgnoredFinalMessage, testing::ValuesIn(ignoredRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
