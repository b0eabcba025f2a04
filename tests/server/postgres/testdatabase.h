#pragma once

#include "server/database/databaseconnection.h"
#include "server/journal/traderow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvenor::test {

using orderserver::DatabaseConnection;
using orderserver::DatabaseResult;
using orderserver::DatabaseUri;
using orderserver::ReceivedTrade;
using orderserver::TradeRow;

/// Waits that are long for a database on the same machine, so that only a fault reaches them.
inline constexpr std::chrono::milliseconds patience{10000};

/// \brief The throwaway PostgreSQL that the tests' fixture started (pgserver.sh): its URI, as its
/// superuser, to the database "talvenor".
[[nodiscard]] std::string testDatabaseUri();
/// The same server, as \p user, to \p database.
[[nodiscard]] std::string testDatabaseUri(const std::string& user, const std::string& database = "talvenor");
/// Stops the test database, keeping its data: the database goes away.
void haltTestDatabase();
/// Starts it again after haltTestDatabase().
void resumeTestDatabase();

/// \brief A test against the test database: it runs, and holds the server's tables, empty, made
/// as --init-database makes them, and no role but its superuser.
class DatabaseTest : public testing::Test {
protected:
    void SetUp() override;

    /// Runs statements as the superuser.
    void execute(const std::string& sql);
    /// The rows of a query run as the superuser, each value as text ("NULL" for a null).
    [[nodiscard]] std::vector<std::vector<std::string>> query(const std::string& sql);
    /// The trades table, as rows in the order of their keys.
    [[nodiscard]] std::vector<TradeRow> tradeRows();

    /// The superuser's connection.
    [[nodiscard]] DatabaseConnection& admin() { return *m_admin; }

private:
    /// Runs \p statement as the superuser, on a new connection when the last was broken.
    DatabaseResult asAdmin(const std::function<DatabaseResult(DatabaseConnection&)>& statement);

    std::optional<DatabaseConnection> m_admin;
};

} // namespace talvenor::test
