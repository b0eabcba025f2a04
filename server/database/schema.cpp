/*
 * Makes the server's tables and checks at start that the database suits the server. createTables
 * runs the embedded schema script. prepareOn and planOn let the database itself reject a statement
 * the tables cannot serve. requireUtf8Database and requirePrivilege check encoding and rights.
 * Failures become DatabaseError in the server's words; those about a table's shape point to
 * --init-database.
 */
#include "server/database/schema.h"

#include "server/database/databaseconnection.h"
#include "server/database/databaseerror.h"
#include "server/database/schemasql.h"

#include <libpq-fe.h>

#include <array>

namespace talvenor::orderserver {

std::string_view schemaSql()
{
    return schemaSqlText;
}

void createTables(DatabaseConnection& connection, std::chrono::milliseconds patience)
{
    // A failed statement anywhere in the script makes runScript throw; its message is kept after
    // the prefix.
    try {
        (void)connection.runScript(std::string(schemaSql()), patience);
    } catch (const DatabaseError& error) {
        throw DatabaseError(std::string("cannot make the tables: ") + error.what());
    }
}

namespace {

DatabaseError doesNotFit(std::string_view table, const std::string& why)
{
    return DatabaseError("the table " + std::string(table) + " does not fit: " + why
        + "; talvenor-order-server --init-database makes the tables as the README shows");
}

// The database's code for an ON CONFLICT whose columns no unique key covers.
constexpr std::string_view noMatchingKey = "42P10";

} // namespace

void prepareOn(DatabaseConnection& connection, std::string_view table, const std::string& name, const std::string& sql,
    std::chrono::milliseconds patience)
{
    try {
        // A statement naming a missing table, column or type fails here, so its message is
        // reported as the table not fitting.
        connection.prepare(name, sql, patience);
    } catch (const DatabaseError& error) {
        throw doesNotFit(table, error.what());
    }
}

void planOn(
    DatabaseConnection& connection, std::string_view table, const std::string& sql, std::chrono::milliseconds patience)
{
    try {
        (void)connection.run(sql, {}, patience);
    } catch (const DatabaseError& error) {
        // Said in the server's words: the database's own names its clause, not the missing key.
        if (error.sqlState() == noMatchingKey)
            throw doesNotFit(
                table, "it has no unique key on (run, report), by which a report sent again is stored once");
        throw doesNotFit(table, error.what());
    }
}

void requireUtf8Database(const DatabaseConnection& connection)
{
    // The server reports it when the connection is made: no round trip.
    const char* encoding = PQparameterStatus(connection.get(), "server_encoding");
    // A null from PQparameterStatus becomes "unknown", which then fails the check under that name.
    const std::string_view name = encoding ? encoding : "unknown";
    if (name == "UTF8")
        return;
    const std::string needed = "; the server needs a database made with ENCODING 'UTF8'";
    if (name == "SQL_ASCII")
        throw DatabaseError("the database's encoding is SQL_ASCII, which stores bytes unchecked, so the trades "
                            "table's text would have no known encoding"
            + needed);
    throw DatabaseError("the database's encoding is " + std::string(name)
        + ", which cannot hold every text a trader may send" + needed);
}

void requirePrivilege(DatabaseConnection& connection, std::string_view table, std::string_view privilege,
    std::chrono::milliseconds patience)
{
    // Table and privilege go as parameters, so has_table_privilege receives them as values, never
    // as part of the SQL text.
    const std::array<std::string, 2> parameters{std::string(table), std::string(privilege)};
    const DatabaseResult result
        = connection.run("SELECT has_table_privilege($1, $2), current_user", parameters, patience);
    // A true answer comes back as the text "t". Only a single row whose first value is anything
    // else refuses, and current_user names the role in the message.
    if (PQntuples(result.get()) == 1 && std::string_view(PQgetvalue(result.get(), 0, 0)) != "t")
        throw DatabaseError("the database user " + std::string(PQgetvalue(result.get(), 0, 1)) + " may not "
            + std::string(privilege) + " on the table " + std::string(table));
}

} // namespace talvenor::orderserver
