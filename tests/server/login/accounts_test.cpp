/*
 * Tests Accounts, which parses an accounts file of user:password:tradertype lines into accounts in
 * file order, finds them by exact user id, and checks logins against plain or Argon2-hashed
 * passwords. Good files are checked for every parsed account and for what find returns; bad files
 * for an error naming the file and line that never holds the password. Login rows cover right,
 * wrong and unknown users. Further tests cover the hash an unknown user is checked against, the
 * list of plain-text user ids, the built-in demo accounts, and files that cannot be read or are
 * too large.
 */
#include "server/login/accounts.h"
#include "server/login/passwordhash.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvenor::orderserver {
namespace {

// Made with hashPassword("pw"), and with libsodium's Argon2i for the older form.
const std::string pwHash
    = "$argon2id$v=19$m=65536,t=2,p=1$4zp9sg3vzALO49W52unQVw$Mvp1cq6P7OuNPKW/Igg7OoH5w3IHT+7wnaMHOaN/aw0";
// Its cost settings differ from pwHash's, so the unknown-user test can tell which hash's settings
// were taken.
const std::string pwArgon2iHash
    = "$argon2i$v=19$m=32768,t=4,p=1$Fa43WBEy8O8xDyNd5a+INg$SRO6vKl6mU6gfoNj9VaZLsfHLxy2dYJV+Ryk7YayHX4";

using GoodFileRow = test::TableRow<std::string, std::vector<Account>>;

class GoodAccountsFile : public testing::TestWithParam<GoodFileRow> { };

TEST_P(GoodAccountsFile, givesEveryAccountInOrder)
{
    const GoodFileRow& row = GetParam();
    const Accounts accounts = Accounts::parse(row.input, "accounts.txt");
    EXPECT_EQ(accounts.all(), row.expected);
    // &account - row.expected.data() is the account's index, so find must point into all() at that
    // same place.
    for (const Account& account : row.expected)
        EXPECT_EQ(accounts.find(account.userId), &accounts.all().at(&account - row.expected.data()));
}

// Comments run from # to the end of the line, blanks around each part are dropped, a leading byte
// order mark is skipped, and the password is everything between the first and the last colon, so
// it may hold colons; "pa$$w$argon" passes because it does not hold "$argon2".
const GoodFileRow goodFiles[] = {
    {"one_line_without_newline", "alice:pw:0", {{"alice", "pw", 0}}},
    {"two_lines", "alice:pw:0\nbob:secret:1\n", {{"alice", "pw", 0}, {"bob", "secret", 1}}},
    {"comments_and_empty_lines", "# traders\n\n  \nalice:pw:0 # the normal one\n#bob:x:1\n", {{"alice", "pw", 0}}},
    {"crlf_line_ends", "alice:pw:0\r\nbob:pw:1\r\n", {{"alice", "pw", 0}, {"bob", "pw", 1}}},
    {"blanks_around_parts_dropped", "  alice : pw :  1 ", {{"alice", "pw", 1}}},
    {"password_holds_colons", "alice:a:b:c:2", {{"alice", "a:b:c", 2}}},
    {"password_holds_dollars", "alice:pa$$w$argon:0", {{"alice", "pa$$w$argon", 0}}},
    {"non_ascii_user_id", "j\xC3\xBCrgen:pw:0", {{"j\xC3\xBCrgen", "pw", 0}}},
    {"blank_inside_user_id", "alice smith:pw:0", {{"alice smith", "pw", 0}}},
    {"negative_trader_type", "alice:pw:-3", {{"alice", "pw", -3}}},
    {"trader_type_with_plus_sign", "alice:pw:+1", {{"alice", "pw", 1}}},
    {"byte_order_mark_skipped",
        "\xEF\xBB\xBF"
        "alice:pw:0\nbob:pw:1\n",
        {{"alice", "pw", 0}, {"bob", "pw", 1}}},
    {"argon2id_hash", "alice:" + pwHash + ":0\n", {{"alice", pwHash, 0}}},
    {"argon2i_hash", "alice:" + pwArgon2iHash + ":1\n", {{"alice", pwArgon2iHash, 1}}},
    {"hashed_and_plain_mixed", "alice:" + pwHash + ":0 # hashed\nbob:pw:1\n", {{"alice", pwHash, 0}, {"bob", "pw", 1}}},
};

INSTANTIATE_TEST_SUITE_P(Accounts, GoodAccountsFile, testing::ValuesIn(goodFiles), test::rowName);

using BadFileRow = test::TableRow<std::string, const char*>;

class BadAccountsFile : public testing::TestWithParam<BadFileRow> { };

TEST_P(BadAccountsFile, namesFileLineAndFaultButNoPassword)
{
    const BadFileRow& row = GetParam();
    const auto message = test::thrownMessage<AccountsError>([&] { (void)Accounts::parse(row.input, "accounts.txt"); });
    EXPECT_EQ(message, row.expected);
    // thrownMessage gives no value when nothing was thrown, which value_or turns into an empty
    // text; the password "s3cret" must appear in no message.
    EXPECT_EQ(message.value_or("").find("s3cret"), std::string::npos);
}

// Line numbers count comments, blank lines and a byte order mark line. Control characters include
// tab, NUL, ESC, DEL and the C1 range. A colon in a user id shifts a hash into the password:
// "ca:rol:$argon2id..." gives user "ca" and password "rol:$argon2id...", which the "$argon2" check
// catches. Trader types must fit a signed 32-bit int, so 2147483648 and -2147483649 fail. A file
// with no accounts is named without a line number.
const BadFileRow badFiles[] = {
    {"no_colon", "# c\nalice s3cret 0\n", "accounts.txt:2: expected user:password:tradertype"},
    {"one_colon", "alice:s3cret\n", "accounts.txt:1: expected user:password:tradertype"},
    {"empty_user_id", "ok:pw:0\n:s3cret:0\n", "accounts.txt:2: the user id is empty"},
    {"blank_user_id", "  :s3cret:0\n", "accounts.txt:1: the user id is empty"},
    {"user_id_holds_tab", "al\tice:s3cret:0\n", "accounts.txt:1: the user id holds a control character"},
    {"user_id_holds_nul", std::string("al\0ice:s3cret:0\n", 15),
        "accounts.txt:1: the user id holds a control character"},
    {"user_id_holds_escape", "al\x1B[2Jice:s3cret:0\n", "accounts.txt:1: the user id holds a control character"},
    {"user_id_holds_del", "al\x7Fice:s3cret:0\n", "accounts.txt:1: the user id holds a control character"},
    {"user_id_holds_c1_next_line", "al\xC2\x85ice:s3cret:0\n", "accounts.txt:1: the user id holds a control character"},
    {"user_id_holds_c1_last", "al\xC2\x9Fice:s3cret:0\n", "accounts.txt:1: the user id holds a control character"},
    {"empty_password", "alice::0\n", "accounts.txt:1: the password is empty"},
    {"blank_password", "ok:pw:0\nalice: \t :0\n", "accounts.txt:2: the password is empty"},
    {"hash_cut_off", "alice:" + pwHash.substr(0, pwHash.size() - 30) + ":0\n",
        "accounts.txt:1: the password hash is malformed"},
    {"hash_without_digest", "alice:$argon2id$v=19$m=65536,t=2,p=1$4zp9sg3vzALO49W52unQVw:0\n",
        "accounts.txt:1: the password hash is malformed"},
    {"argon2d_hash", "alice:$argon2d$v=19$m=65536,t=2,p=1$4zp9sg3vzALO49W52unQVw$s3cret:0\n",
        "accounts.txt:1: the password hash is malformed"},
    {"hash_longer_than_any_libsodium_makes", "alice:" + pwHash + std::string(100, 'A') + ":0\n",
        "accounts.txt:1: the password hash is malformed"},
    {"hash_shifted_by_colon_in_user_id", "ok:pw:0\nca:rol:" + pwHash + ":0\n",
        "accounts.txt:2: the password holds \"$argon2\" behind its start; is there a \":\" in the user id?"},
    {"argon2_inside_plain_password", "alice:s3cret$argon2:0\n",
        "accounts.txt:1: the password holds \"$argon2\" behind its start; is there a \":\" in the user id?"},
    {"trader_type_not_a_number", "alice:s3cret:x\n", "accounts.txt:1: the trader type is not a whole number"},
    {"password_piece_as_trader_type", "alice:s3c:s3cret\n", "accounts.txt:1: the trader type is not a whole number"},
    {"empty_trader_type", "alice:s3cret:\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_with_decimal_point", "alice:s3cret:1.0\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_in_hex", "alice:s3cret:0x1\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_sign_alone", "alice:s3cret:-\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_two_signs", "alice:s3cret:+-1\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_blank_inside", "alice:s3cret:1 2\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_too_large", "alice:s3cret:2147483648\n", "accounts.txt:1: the trader type is not a whole number"},
    {"trader_type_too_small", "alice:s3cret:-2147483649\n", "accounts.txt:1: the trader type is not a whole number"},
    {"user_id_twice", "alice:pw:0\nbob:pw:1\nalice:s3cret:1\n",
        "accounts.txt:3: user id \"alice\" is already on line 1"},
    {"user_id_twice_hashed_and_plain", "alice:" + pwHash + ":0\nalice:s3cret:0\n",
        "accounts.txt:2: user id \"alice\" is already on line 1"},
    {"line_numbers_count_a_byte_order_mark_line", "\xEF\xBB\xBF# traders\nalice:pw:0\nalice:s3cret:1\n",
        "accounts.txt:3: user id \"alice\" is already on line 2"},
    {"invalid_utf8", "alice:pw:0\nbob:s3cret\xFF:0\n", "accounts.txt:2: not valid UTF-8"},
    {"byte_order_mark_alone", "\xEF\xBB\xBF", "accounts.txt: no accounts"},
    {"only_comments", "# nobody\n\n", "accounts.txt: no accounts"},
};

INSTANTIATE_TEST_SUITE_P(Accounts, BadAccountsFile, testing::ValuesIn(badFiles), test::rowName);

// traderType is compared only when the login is accepted.
struct LoginRow {
    const char* name;
    std::string_view userId;
    std::string_view password;
    LoginResult result;
    std::int32_t traderType;
};

class Login : public testing::TestWithParam<LoginRow> {
protected:
    // Parsed once for all rows: one hashed account and one plain account.
    static inline const Accounts accounts = Accounts::parse("hashed:" + pwHash + ":0\nplain:pw:1\n", "accounts.txt");
};

TEST_P(Login, acceptsTheRightPasswordOnly)
{
    const LoginRow& row = GetParam();
    const LoginCheck check = accounts.checkLogin(row.userId, row.password);
    EXPECT_EQ(check.result, row.result);
    if (row.result == LoginResult::Accepted) {
        ASSERT_TRUE(check.account);
        EXPECT_EQ(check.account->userId, row.userId);
        EXPECT_EQ(check.account->traderType, row.traderType);
    } else {
        EXPECT_FALSE(check.account);
    }
}

// Giving the stored hash as the password fails, so a hashed password is verified and not compared
// as text; plain passwords must match exactly, a trailing blank or NUL included, and user ids must
// match in case.
const LoginRow logins[] = {
    {"hashed_right", "hashed", "pw", LoginResult::Accepted, 0},
    {"hashed_wrong", "hashed", "pW", LoginResult::WrongPassword, 0},
    {"hashed_empty", "hashed", "", LoginResult::WrongPassword, 0},
    {"hashed_given_the_hash_itself", "hashed", pwHash, LoginResult::WrongPassword, 0},
    {"plain_right", "plain", "pw", LoginResult::Accepted, 1},
    {"plain_wrong", "plain", "px", LoginResult::WrongPassword, 0},
    {"plain_prefix", "plain", "p", LoginResult::WrongPassword, 0},
    {"plain_longer", "plain", "pw ", LoginResult::WrongPassword, 0},
    {"plain_with_nul_behind", "plain", std::string_view("pw\0", 3), LoginResult::WrongPassword, 0},
    {"unknown_user_id", "nobody", "pw", LoginResult::UnknownUserId, 0},
    {"user_id_differs_in_case", "Plain", "pw", LoginResult::UnknownUserId, 0},
    {"empty_user_id", "", "", LoginResult::UnknownUserId, 0},
};

INSTANTIATE_TEST_SUITE_P(Accounts, Login, testing::ValuesIn(logins), test::rowName);

// An unknown user id is checked against a hash as costly as the file's, whatever cost the file's
// hashes were made at, so the answer's time does not tell it from a wrong password.
TEST(Accounts, unknownUserIdCostsWhatTheFilesHashCosts)
{
    // The file holds one plain and one argon2i account; the unknown-user hash takes that hash's
    // settings but is not the account's own hash.
    const std::string costlyPrefix = "$argon2i$v=19$m=32768,t=4,p=1$";
    const Accounts costly = Accounts::parse("bob:plain:0\nalice:" + pwArgon2iHash + ":0\n", "accounts.txt");
    EXPECT_TRUE(costly.unknownUserHash().starts_with(costlyPrefix)) << costly.unknownUserHash();
    EXPECT_NE(costly.unknownUserHash(), pwArgon2iHash);
    EXPECT_EQ(costly.checkLogin("mallory", "pw").result, LoginResult::UnknownUserId);

    // A file whose hash has pwHash's settings, and the demo with only plain passwords, both give
    // dummyPasswordHash().
    EXPECT_EQ(Accounts::parse("alice:" + pwHash + ":0\n", "accounts.txt").unknownUserHash(), dummyPasswordHash());
    EXPECT_EQ(Accounts::demo().unknownUserHash(), dummyPasswordHash());
}

TEST(Accounts, plainTextUserIdsAreListedInFileOrder)
{
    const Accounts accounts
        = Accounts::parse("carol:pw:0\nalice:" + pwHash + ":0\nbob:s3cret:1\ndave:" + pwArgon2iHash + ":1\n", "a");
    // alice and dave hold hashes and are left out.
    EXPECT_EQ(accounts.plainTextUserIds(), (std::vector<std::string>{"carol", "bob"}));
}

TEST(Accounts, demoHasOneNormalAndOneRestrictedTraderInPlainText)
{
    const Accounts demo = Accounts::demo();
    const std::vector<Account> expected = {{"trader", "trader1", 0}, {"restricted", "restricted1", 1}};
    EXPECT_EQ(demo.all(), expected);
    EXPECT_EQ(demo.checkLogin("restricted", "restricted1").result, LoginResult::Accepted);
    // The right password of another account does not log in.
    EXPECT_EQ(demo.checkLogin("trader", "restricted1").result, LoginResult::WrongPassword);
}

TEST(Accounts, findComparesUserIdsExactly)
{
    const Accounts accounts = Accounts::parse("Alice:pw:0\n", "a");
    ASSERT_NE(accounts.find("Alice"), nullptr);
    EXPECT_EQ(accounts.find("Alice")->password, "pw");
    EXPECT_EQ(accounts.find("alice"), nullptr);
    EXPECT_EQ(accounts.find("Alic"), nullptr);
    // Ids are not matched by prefix, and trailing blanks are not trimmed.
    EXPECT_EQ(accounts.find("Alice "), nullptr);
}

TEST(Accounts, unreadableFileIsNamed)
{
    // The message names the path and the system's reason.
    EXPECT_EQ(test::thrownMessage<AccountsError>([] { (void)Accounts::load("/nonexistent/accounts.txt"); }),
        "cannot read /nonexistent/accounts.txt: No such file or directory");
}

TEST(Accounts, fileThatNeverEndsIsRefused)
{
    // /dev/zero never ends, so load must stop at its 64 MiB limit and throw.
    try {
        (void)Accounts::load("/dev/zero");
        FAIL() << "loaded";
    } catch (const AccountsError& error) {
        EXPECT_STREQ(error.what(), "cannot read /dev/zero: it holds more than 64 MiB, more than any accounts file");
    }
}

} // namespace
} // namespace talvenor::orderserver
