/*
 * Table-driven checks of the accounts file parser. Each good file must yield its accounts in file
 * order, and each bad file must raise an AccountsError whose text gives the file, the line and the
 * fault but never the line's password. The demo accounts, exact lookup by user id and an
 * unreadable path get their own tests. Rows carry a name that becomes the gtest instance name, so
 * a failing row shows up under it.
 */
#include "tools/order-server/accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvenor::orderserver {
namespace {

// One accepted file and the accounts expected back. They are compared as a whole vector, so count,
// order and every field of each account all matter.
struct GoodFileRow {
    const char* name;
    std::string_view text;
    std::vector<Account> accounts;
};

class GoodAccountsFile : public testing::TestWithParam<GoodFileRow> { };

TEST_P(GoodAccountsFile, givesEveryAccountInOrder)
{
    const GoodFileRow& row = GetParam();
    // The file name passed here only labels messages; "accounts.txt" is the prefix that every
    // expected error in badFiles begins with.
    EXPECT_EQ(Accounts::parse(row.text, "accounts.txt").all(), row.accounts);
}

// password_holds_colons shows how a line splits: the user id ends at the first colon and the
// trader type begins after the last one, so "alice:a:b:c:2" gives password "a:b:c" and type 2.
// Blanks around each part are dropped, and a trailing # starts a comment.
const GoodFileRow goodFiles[] = {
    {"one_line_without_newline", "alice:pw:0", {{"alice", "pw", 0}}},
    {"two_lines", "alice:pw:0\nbob:secret:1\n", {{"alice", "pw", 0}, {"bob", "secret", 1}}},
    {"comments_and_empty_lines", "# traders\n\n  \nalice:pw:0 # the normal one\n#bob:x:1\n", {{"alice", "pw", 0}}},
    {"crlf_line_ends", "alice:pw:0\r\nbob:pw:1\r\n", {{"alice", "pw", 0}, {"bob", "pw", 1}}},
    {"blanks_around_parts_dropped", "  alice : pw :  1 ", {{"alice", "pw", 1}}},
    {"password_holds_colons", "alice:a:b:c:2", {{"alice", "a:b:c", 2}}},
    {"empty_password", "alice::0", {{"alice", "", 0}}},
    {"non_ascii_user_id", "j\xC3\xBCrgen:pw:0", {{"j\xC3\xBCrgen", "pw", 0}}},
    {"negative_trader_type", "alice:pw:-3", {{"alice", "pw", -3}}},
};

// The generator turns each row's name into the test name; gtest accepts only letters, digits and
// underscores there, so every row name keeps to them.
INSTANTIATE_TEST_SUITE_P(Accounts, GoodAccountsFile, testing::ValuesIn(goodFiles),
    [](const auto& row) { return std::string(row.param.name); });

struct BadFileRow {
    const char* name;
    std::string_view text;
    const char* error;
};

class BadAccountsFile : public testing::TestWithParam<BadFileRow> { };

// Every row puts s3cret in the password (or, in one row, in the trader type), so the second check
// proves that no message quotes it.
TEST_P(BadAccountsFile, namesFileLineAndFaultButNoPassword)
{
    const BadFileRow& row = GetParam();
    try {
        (void)Accounts::parse(row.text, "accounts.txt");
        FAIL() << "accepted";
    } catch (const AccountsError& error) {
        EXPECT_STREQ(error.what(), row.error);
        EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
    }
}

// 2147483648 is one past the largest 32-bit int, so the trader type must fit in an int. A repeated
// id names the earlier line, and only_comments has no line number because the fault is the whole
// file's.
const BadFileRow badFiles[] = {
    {"no_colon", "# c\nalice s3cret 0\n", "accounts.txt:2: expected user:password:tradertype"},
    {"one_colon", "alice:s3cret\n", "accounts.txt:1: expected user:password:tradertype"},
    {"empty_user_id", "ok:pw:0\n:s3cret:0\n", "accounts.txt:2: the user id is empty"},
    {"trader_type_not_a_number", "alice:s3cret:x\n", "accounts.txt:1: the trader type is not a whole number"},
    {"password_piece_as_trader_type", "alice:s3c:s3cret\n", "accounts.txt:1: the trader type is not a whole number"},
    {"empty_trader_type", "alice:s3cret:\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_too_large", "alice:s3cret:2147483648\n", "accounts.txt:1: the trader type is not a whole number"},
    {"user_id_twice", "alice:pw:0\nbob:pw:1\nalice:s3cret:1\n",
        "accounts.txt:3: user id \"alice\" is already on line 1"},
    {"invalid_utf8", "alice:pw:0\nbob:s3cret\xFF:0\n", "accounts.txt:2: not valid UTF-8"},
    {"only_comments", "# nobody\n\n", "accounts.txt: no accounts"},
};

INSTANTIATE_TEST_SUITE_P(Accounts, BadAccountsFile, testing::ValuesIn(badFiles),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Accounts, demoHasOneNormalAndOneRestrictedTrader)
{
    const Accounts demo = Accounts::demo();
    const std::vector<Account> expected = {{"trader", "trader1", 0}, {"restricted", "restricted1", 1}};
    EXPECT_EQ(demo.all(), expected);
}

TEST(Accounts, findComparesUserIdsExactly)
{
    // The file holds one account; "a" only labels errors.
    const Accounts accounts = Accounts::parse("Alice:pw:0\n", "a");
    ASSERT_NE(accounts.find("Alice"), nullptr);
    EXPECT_EQ(accounts.find("Alice")->password, "pw");
    // Neither another case nor a prefix finds the account: find compares the whole id byte for
    // byte.
    EXPECT_EQ(accounts.find("alice"), nullptr);
    EXPECT_EQ(accounts.find("Alic"), nullptr);
}

TEST(Accounts, unreadableFileIsNamed)
{
    try {
        (void)Accounts::load("/nonexistent/accounts.txt");
        FAIL() << "loaded";
    } catch (const AccountsError& error) {
        // The tail is the system's text for a missing path, so the message carries the reason from
        // the failed read.
        EXPECT_STREQ(error.what(), "cannot read /nonexistent/accounts.txt: No such file or directory");
    }
}

} // namespace
} // namespace talvenor::orderserver
