#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

class DatabaseConnection;

/// The SQL that makes the server's tables, as server/database/schema.sql holds it.
[[nodiscard]] std::string_view schemaSql();

/// \brief Makes the tables that are missing (--init-database); tables already there are left as
/// they are.
/// \throws DatabaseError naming what could not be made
void createTables(DatabaseConnection& connection, std::chrono::milliseconds patience);

/// \brief Prepares a statement the server will run on \p table: the database then checks at
/// start that the table is there, with every column and key the statement needs.
/// \throws DatabaseError "the table TABLE does not fit: why; ..." naming what is missing
void prepareOn(DatabaseConnection& connection, std::string_view table, const std::string& name, const std::string& sql,
    std::chrono::milliseconds patience);

/// \brief Plans a statement without running it (\p sql is "EXPLAIN ..."): checks what preparing
/// leaves to the plan, such as the key an ON CONFLICT names.
/// \throws DatabaseError as prepareOn() does
void planOn(
    DatabaseConnection& connection, std::string_view table, const std::string& sql, std::chrono::milliseconds patience);

/// \brief Checks that the database stores its text in UTF-8 (server_encoding UTF8), so that every
/// text a trader may send fits. SQL_ASCII is refused too: it stores bytes unchecked, so the table's
/// text would have no known encoding for anyone who reads it.
/// \throws DatabaseError naming the database's encoding
void requireUtf8Database(const DatabaseConnection& connection);

/// \brief Checks that the connection's user may do \p privilege ("INSERT", "SELECT") on \p table.
/// \throws DatabaseError saying which it may not
void requirePrivilege(DatabaseConnection& connection, std::string_view table, std::string_view privilege,
    std::chrono::milliseconds patience);

} // namespace talvenor::orderserver
