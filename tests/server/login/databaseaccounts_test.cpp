/*
 * Tests DatabaseAccounts, which checks logins against an accounts table in the test database. Each
 * test starts from a table holding one hashed and one plain account. User ids are matched exactly,
 * a bad row fails only its own login, and changes to the table count at the next login. Other
 * tests halt the database or drop the table and expect logins to be reported as unavailable, and
 * the fixture resumes the database after each test.
 */
#include "server/login/databaseaccounts.h"

#include "tests/rowname.h"
#include "tests/server/postgres/testdatabase.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

// Made with hashPassword("pw").
const std::string pwHash
    = "$argon2id$v=19$m=65536,t=2,p=1$4zp9sg3vzALO49W52unQVw$Mvp1cq6P7OuNPKW/Igg7OoH5w3IHT+7wnaMHOaN/aw0";

class DatabaseAccountsTest : public test::DatabaseTest {
protected:
    void SetUp() override
    {
        test::DatabaseTest::SetUp();
        execute("INSERT INTO accounts VALUES ('hashed', '" + pwHash + "', 0), ('plain', 'pw', 1)");
    }

    // Resumes the database after every test, so a test that halted it leaves it running for the
    // next.
    void TearDown() override { test::resumeTestDatabase(); }

    // Makes a new DatabaseAccounts on each call; the later tests keep one and change the table
    // under it.
    [[nodiscard]] DatabaseAccounts accounts() const { return DatabaseAccounts(DatabaseUri(test::testDatabaseUri())); }
};

struct LoginRow {
    const char* name;
    std::string userId;
    std::string password;
    LoginResult result;
    std::int32_t traderType;
};

class DatabaseLogin : public DatabaseAccountsTest, public testing::WithParamInterface<LoginRow> { };

TEST_P(DatabaseLogin, acceptsTheRightPasswordOnlyAsTheFileDoes)
{
    const LoginRow& row = GetParam();
    const LoginCheck check = accounts().checkLogin(row.userId, row.password);
    // check.problem is printed when the result differs.
    EXPECT_EQ(check.result, row.result) << check.problem;
    EXPECT_EQ(check.account.has_value(), row.result == LoginResult::Accepted);
    if (check.account) {
        EXPECT_EQ(check.account->userId, row.userId);
        EXPECT_EQ(check.account->traderType, row.traderType);
    }
}

// User ids match exactly: a trailing blank, another case, a NUL inside, or quotes with SQL words
// all give UnknownUserId, and the quoted id is looked up as a user id, not run as SQL.
const LoginRow logins[] = {
    {"hashed_right", "hashed", "pw", LoginResult::Accepted, 0},
    {"hashed_wrong", "hashed", "pW", LoginResult::WrongPassword, 0},
    {"plain_right", "plain", "pw", LoginResult::Accepted, 1},
    {"plain_wrong", "plain", "pw ", LoginResult::WrongPassword, 0},
    {"unknown", "nobody", "pw", LoginResult::UnknownUserId, 0},
    {"blank_after_the_user_id", "plain ", "pw", LoginResult::UnknownUserId, 0},
    {"other_case", "PLAIN", "pw", LoginResult::UnknownUserId, 0},
    {"nul_inside_the_user_id", std::string("plain\0x", 7), "pw", LoginResult::UnknownUserId, 0},
    {"quote_in_the_user_id", "plain' OR '1'='1", "pw", LoginResult::UnknownUserId, 0},
};

INSTANTIATE_TEST_SUITE_P(DatabaseAccounts, DatabaseLogin, testing::ValuesIn(logins), test::rowName);

struct BadRow {
    const char* name;
    /// Values for user_id, password and trader_type, as SQL.
    std::string values;
    std::string userId;
    std::string problem;
};

class DatabaseBadRow : public DatabaseAccountsTest, public testing::WithParamInterface<BadRow> { };

TEST_P(DatabaseBadRow, refusesThatLoginNamingTheRowButNoPassword)
{
    const BadRow& row = GetParam();
    // A table made by hand may hold what the one --init-database makes cannot.
    execute("DROP TABLE accounts; CREATE TABLE accounts (user_id text, password text, trader_type text)");
    execute("INSERT INTO accounts VALUES ('plain', 'pw', '1'), (" + row.values + ")");
    const DatabaseAccounts table = accounts();

    // The password given is s3cret, so any problem text that quoted a password would show it.
    const LoginCheck check = table.checkLogin(row.userId, "s3cret");
    EXPECT_EQ(check.result, LoginResult::BadAccount);
    EXPECT_EQ(check.problem, row.problem);
    EXPECT_FALSE(check.account);
    EXPECT_EQ(check.problem.find("s3cret"), std::string::npos);
    // Every other trader logs in as before.
    EXPECT_EQ(table.checkLogin("plain", "pw").result, LoginResult::Accepted);
}

const BadRow badRows[] = {
    {"empty_user_id", "'', 's3cret', '0'", "", "accounts row \"\": the user id is empty"},
    {"user_id_with_a_control_character", "E'al\\x1bice', 's3cret', '0'",
        "al\x1B"
        "ice",
        "accounts row \"al\\u001bice\": the user id holds a control character"},
    {"hash_cut_off", "'alice', '" + pwHash.substr(0, 40) + "', '0'", "alice",
        "accounts row \"alice\": the password hash is malformed"},
    {"empty_password", "'alice', '', '0'", "alice", "accounts row \"alice\": the password is empty"},
    {"null_password", "'alice', NULL, '0'", "alice", "accounts row \"alice\": the password is empty"},
    {"trader_type_not_a_number", "'alice', 's3cret', 'x'", "alice",
        "accounts row \"alice\": the trader type is not a whole number"},
    {"trader_type_too_large", "'alice', 's3cret', '2147483648'", "alice",
        "accounts row \"alice\": the trader type is not a whole number"},
    {"trader_type_null", "'alice', 's3cret', NULL", "alice",
        "accounts row \"alice\": the trader type is not a whole number"},
    {"user_id_twice", "'alice', 's3cret', '0'), ('alice', 'other', '1'", "alice",
        "accounts row \"alice\": the user id has more than one row"},
};

INSTANTIATE_TEST_SUITE_P(DatabaseAccounts, DatabaseBadRow, testing::ValuesIn(badRows), test::rowName);

TEST_F(DatabaseAccountsTest, traderAddedChangedOrRemovedCountsAtTheNextLogin)
{
    // The same object sees each change, so the table is read again at each login.
    const DatabaseAccounts table = accounts();
    EXPECT_EQ(table.checkLogin("alice", "first").result, LoginResult::UnknownUserId);

    execute("INSERT INTO accounts VALUES ('alice', 'first', 0)");
    EXPECT_EQ(table.checkLogin("alice", "first").result, LoginResult::Accepted);

    execute("UPDATE accounts SET password = 'second', trader_type = 1 WHERE user_id = 'alice'");
    EXPECT_EQ(table.checkLogin("alice", "first").result, LoginResult::WrongPassword);
    const LoginCheck changed = table.checkLogin("alice", "second");
    ASSERT_TRUE(changed.account);
    EXPECT_EQ(changed.account->traderType, 1);

    execute("DELETE FROM accounts WHERE user_id = 'alice'");
    EXPECT_EQ(table.checkLogin("alice", "second").result, LoginResult::UnknownUserId);
}

TEST_F(DatabaseAccountsTest, unreachableDatabaseMakesLoginsUnavailableUntilItIsBack)
{
    const DatabaseAccounts table = accounts();
    ASSERT_EQ(table.checkLogin("plain", "pw").result, LoginResult::Accepted);

    // While the database is halted, the same object answers Unavailable, not WrongPassword or
    // UnknownUserId, and names the connection failure.
    test::haltTestDatabase();
    const LoginCheck away = table.checkLogin("plain", "pw");
    EXPECT_EQ(away.result, LoginResult::Unavailable);
    EXPECT_FALSE(away.account);
    EXPECT_NE(away.problem.find("cannot connect to the database"), std::string::npos) << away.problem;

    test::resumeTestDatabase();
    // Once the database is resumed, the same object logs in again without being made anew.
    EXPECT_EQ(table.checkLogin("plain", "pw").result, LoginResult::Accepted);
}

TEST_F(DatabaseAccountsTest, tableDroppedWhileRunningMakesLoginsUnavailable)
{
    const DatabaseAccounts table = accounts();
    execute("DROP TABLE accounts");
    const LoginCheck check = table.checkLogin("plain", "pw");
    // The database's own error about the missing relation is kept in problem.
    EXPECT_EQ(check.result, LoginResult::Unavailable);
    EXPECT_NE(check.problem.find("relation \"accounts\" does not exist"), std::string::npos) << check.problem;
}

} // namespace
} // namespace talvenor::orderserver
