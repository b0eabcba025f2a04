/*
 * Connects tests to the throwaway PostgreSQL server that the test fixture started, and gives each
 * DatabaseTest a superuser connection with freshly made, empty tables. Every URI is built from the
 * socket folder read out of the server's data directory, and halting and resuming the server go
 * through the server script. SetUp resumes the server, connects, drops the tables and every role
 * named test_ something, then makes the tables again. execute and query go through asAdmin, which
 * reconnects once when a halted server broke the connection, and tradeRows turns query's text into
 * TradeRow values.
 */
#include "tests/server/postgres/testdatabase.h"

#include "server/database/schema.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace talvenor::test {

namespace {

std::string socketFolder()
{
    // The fixture writes the socket folder as the first line of a file named home; a missing file
    // and an empty one both make getline fail and end in the throw below.
    std::ifstream file(std::string(TALVENOR_TEST_POSTGRES_DIR) + "/home");
    std::string folder;
    if (!std::getline(file, folder))
        throw std::runtime_error("no test database in " TALVENOR_TEST_POSTGRES_DIR "; run the tests with ctest, "
                                 "whose fixture starts it");
    return folder;
}

void runScript(const char* command)
{
    // Builds "<script> halt <dir>" or "<script> resume <dir>" for the shell; any non-zero status,
    // including a shell that could not be started, throws with the whole line.
    const std::string line = std::string(TALVENOR_PGSERVER) + ' ' + command + ' ' + TALVENOR_TEST_POSTGRES_DIR;
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("failed: " + line);
}

template <typename Number> Number numberAt(const std::string& text)
{
    Number number{};
    // The result of from_chars is not looked at: text that does not start with a number, or that
    // overflows, leaves the zero number was set to.
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

} // namespace

std::string testDatabaseUri()
{
    // The superuser's URI, with "talvenor" as the user and, by the default argument, as the
    // database too.
    return testDatabaseUri("talvenor");
}

std::string testDatabaseUri(const std::string& user, const std::string& database)
{
    return "postgresql:///" + database + "?host=" + socketFolder() + "&user=" + user;
}

void haltTestDatabase()
{
    runScript("halt");
}

void resumeTestDatabase()
{
    runScript("resume");
}

void DatabaseTest::SetUp()
{
    // A test that failed half-way may have left the database stopped.
    resumeTestDatabase();
    // The superuser connection must exist before the statements below, which all run on it.
    m_admin.emplace(DatabaseConnection::open(DatabaseUri(testDatabaseUri()), patience));
    // Dropping what an earlier test left behind lets createTables make the tables empty again.
    execute("DROP TABLE IF EXISTS trades, accounts");
    // Roles outlive the tables, so every role whose name starts with test_ is removed; the
    // backslash makes LIKE take the underscore literally, and DROP OWNED comes before DROP ROLE
    // because a role that still owns objects cannot be dropped.
    execute("DO $$ DECLARE r record; BEGIN FOR r IN SELECT rolname FROM pg_roles WHERE rolname LIKE 'test\\_%' "
            "LOOP EXECUTE format('DROP OWNED BY %I', r.rolname); EXECUTE format('DROP ROLE %I', r.rolname); "
            "END LOOP; END $$");
    // Makes the tables as --init-database makes them, on the fresh superuser connection.
    orderserver::createTables(*m_admin, patience);
}

DatabaseResult DatabaseTest::asAdmin(const std::function<DatabaseResult(DatabaseConnection&)>& statement)
{
    try {
        return statement(*m_admin);
    } catch (const orderserver::DatabaseError&) {
        // A test that stopped the database has broken this connection; a statement's own fault stays.
        if (PQstatus(m_admin->get()) != CONNECTION_BAD)
            throw;
    }
    // Reached only when libpq marks the connection bad: the statement runs once more on a new
    // connection, and a second failure propagates to the test.
    m_admin.emplace(DatabaseConnection::open(DatabaseUri(testDatabaseUri()), patience));
    return statement(*m_admin);
}

void DatabaseTest::execute(const std::string& sql)
{
    (void)asAdmin([&](DatabaseConnection& admin) { return admin.runScript(sql, patience); });
}

std::vector<std::vector<std::string>> DatabaseTest::query(const std::string& sql)
{
    const DatabaseResult result = asAdmin([&](DatabaseConnection& admin) { return admin.run(sql, {}, patience); });
    std::vector<std::vector<std::string>> rows;
    // Each value is copied with its length from PQgetlength; nulls are told apart by PQgetisnull,
    // because PQgetvalue gives an empty string for them.
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        std::vector<std::string>& values = rows.emplace_back();
        for (int column = 0; column < PQnfields(result.get()); ++column)
            values.emplace_back(PQgetisnull(result.get(), row, column)
                    ? "NULL"
                    : std::string(PQgetvalue(result.get(), row, column),
                        static_cast<std::size_t>(PQgetlength(result.get(), row, column))));
    }
    return rows;
}

std::vector<TradeRow> DatabaseTest::tradeRows()
{
    std::vector<TradeRow> rows;
    // received is written in UTC with milliseconds and a trailing Z, so rows compare as text
    // whatever the session's time zone; ORDER BY run, report gives the key order.
    for (const auto& values :
        query("SELECT server, run, report, to_char(received AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
              "peer, side, symbol, volume, price, username, client_order_id FROM trades ORDER BY run, report")) {
        // Columns are taken by their position in the SELECT list; a side of "1" means Sell and any
        // other value Buy, and a number that does not parse becomes 0.
        rows.push_back(TradeRow{values[0], numberAt<std::int64_t>(values[1]), numberAt<std::int64_t>(values[2]),
            values[3], values[4],
            ReceivedTrade{values[5] == "1" ? Side::Sell : Side::Buy, values[6], numberAt<std::int64_t>(values[7]),
                numberAt<double>(values[8]), values[9], values[10]}});
    }
    return rows;
}

} // namespace talvenor::test
