/*
 * Handles the database initialisation. It connects, asks which of the tables trades and accounts
 * are missing, and runs the schema script only when at least one is, returning a line for the
 * console.
 */
#include "server/database/initdatabase.h"

#include "server/database/databaseconnection.h"
#include "server/database/schema.h"

#include <libpq-fe.h>

namespace talvenor::orderserver {

namespace {

// The tables schema.sql makes, missing ones first in its order.
std::string missingTables(DatabaseConnection& connection, std::chrono::milliseconds patience)
{
    // to_regclass gives null for a name with no relation, so only missing names remain, joined in
    // array order; with both missing the text is "trades and accounts".
    const DatabaseResult result
        = connection.run("SELECT string_agg(name, ' and ' ORDER BY ord) FROM unnest(ARRAY['trades', 'accounts']) "
                         "WITH ORDINALITY AS tables(name, ord) WHERE to_regclass(name) IS NULL",
            {}, patience);
    // string_agg over no rows is null, which here means nothing is missing.
    return PQgetisnull(result.get(), 0, 0) ? std::string() : std::string(PQgetvalue(result.get(), 0, 0));
}

} // namespace

std::string initDatabase(const DatabaseUri& uri, std::chrono::milliseconds patience)
{
    DatabaseConnection connection = DatabaseConnection::open(uri, patience);
    const std::string missing = missingTables(connection, patience);
    if (missing.empty())
        return "database: the tables trades and accounts are in " + uri.text() + " already; nothing made";
    createTables(connection, patience);
    return "database: made the tables " + missing + " in " + uri.text();
}

} // namespace talvenor::orderserver
