#include "server/database/schema.h"
#include "server/journal/databasejournal.h"
#include "server/login/databaseaccounts.h"

#include "tests/rowname.h"
#include "tests/server/postgres/testdatabase.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

class Schema : public test::DatabaseTest { };

TEST_F(Schema, makingTheTablesAgainKeepsThemAndTheirRows)
{
    execute("INSERT INTO accounts VALUES ('alice', 'pw', 0)");
    createTables(admin(), test::patience);
    EXPECT_EQ(query("SELECT user_id FROM accounts"), (std::vector<std::vector<std::string>>{{"alice"}}));
    EXPECT_NE(schemaSql().find("CREATE TABLE IF NOT EXISTS trades"), std::string_view::npos);
}

// A database that cannot hold every UTF-8 text is refused before any report is taken: a report
// refused later for its text would have nowhere to go but the spill file.
TEST_F(Schema, databaseNotInUtf8IsRefused)
{
    const std::pair<std::string, std::string> encodings[] = {
        {"LATIN1", "the database's encoding is LATIN1, which cannot hold every text a trader may send"},
        {"SQL_ASCII",
            "the database's encoding is SQL_ASCII, which stores bytes unchecked, so the trades table's "
            "text would have no known encoding"},
    };
    for (const auto& [encoding, reason] : encodings) {
        execute("DROP DATABASE IF EXISTS test_encoding");
        execute(
            "CREATE DATABASE test_encoding ENCODING '" + encoding + "' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
        const DatabaseUri uri(test::testDatabaseUri("talvenor", "test_encoding"));
        {
            DatabaseConnection connection = DatabaseConnection::open(uri, test::patience);
            createTables(connection, test::patience);
        }
        asio::io_context context;
        EXPECT_EQ(test::thrownMessage<DatabaseError>([&] { DatabaseJournal(context, uri, "desk-1", {}).close(); }),
            reason + "; the server needs a database made with ENCODING 'UTF8'")
            << encoding;
    }
    execute("DROP DATABASE test_encoding");
}

enum class Reader { Journal, Accounts };

struct StartRow {
    const char* name;
    std::string change;
    Reader reader;
    std::optional<std::string> expected;
};

class StartCheck : public test::DatabaseTest, public testing::WithParamInterface<StartRow> { };

TEST_P(StartCheck, namesWhatIsMissing)
{
    const StartRow& row = GetParam();
    execute(row.change);
    // As a role that may do only what the change grants it.
    const DatabaseUri uri(test::testDatabaseUri() + "&options=-c%20role%3Dtest_reader");
    asio::io_context context;
    const auto message = test::thrownMessage<DatabaseError>([&] {
        if (row.reader == Reader::Journal)
            DatabaseJournal(context, uri, "desk-1", {}).close();
        else
            (void)DatabaseAccounts(uri);
    });
    EXPECT_EQ(message, row.expected);
}

const std::string advice = "; talvenor-order-server --init-database makes the tables as the README shows";
const std::string everything = "CREATE ROLE test_reader; GRANT ALL ON trades, accounts TO test_reader; ";

const StartRow starts[] = {
    {"trades_missing", everything + "DROP TABLE trades", Reader::Journal,
        "the table trades does not fit: relation \"trades\" does not exist" + advice},
    {"trades_column_missing", everything + "ALTER TABLE trades DROP COLUMN client_order_id", Reader::Journal,
        "the table trades does not fit: column \"client_order_id\" of relation \"trades\" does not exist" + advice},
    {"trades_without_its_key", everything + "ALTER TABLE trades DROP CONSTRAINT trades_pkey", Reader::Journal,
        "the table trades does not fit: it has no unique key on (run, report), by which a report sent again is "
        "stored once"
            + advice},
    {"trades_read_only", "CREATE ROLE test_reader; GRANT SELECT ON trades TO test_reader", Reader::Journal,
        "the database user test_reader may not INSERT on the table trades"},
    {"trades_fine", everything, Reader::Journal, std::nullopt},
    {"accounts_missing", everything + "DROP TABLE accounts", Reader::Accounts,
        "the table accounts does not fit: relation \"accounts\" does not exist" + advice},
    {"accounts_column_missing", everything + "ALTER TABLE accounts DROP COLUMN trader_type", Reader::Accounts,
        "the table accounts does not fit: column \"trader_type\" does not exist" + advice},
    {"accounts_not_readable", "CREATE ROLE test_reader; GRANT INSERT ON accounts TO test_reader", Reader::Accounts,
        "the database user test_reader may not SELECT on the table accounts"},
    {"accounts_fine", everything, Reader::Accounts, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Schema, StartCheck, testing::ValuesIn(starts), test::rowName);

} // namespace
} // namespace talvenor::orderserver
