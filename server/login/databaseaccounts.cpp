#include "server/login/databaseaccounts.h"

#include "server/console/textescaping.h"
#include "server/database/databaseerror.h"
#include "server/database/schema.h"
#include "server/login/accounts.h"
#include "server/login/passwordhash.h"
#include "server/messages/utf8decoding.h"

#include <libpq-fe.h>

#include <array>
#include <optional>
#include <variant>

namespace talvenor::orderserver {

namespace {

constexpr const char* lookupName = "talvenor_account";
// Text of every column, so that a row holding what no accounts file may (a trader type that is
// not an integer, in a table made by hand) gets the file's checks.
constexpr const char* lookupSql
    = "SELECT user_id, password, trader_type::text FROM accounts WHERE user_id = $1 LIMIT 2";

// Connections kept for the next checks; there are as many as checks run at once, and a few suffice.
constexpr std::size_t mostIdle = 4;

std::string valueAt(const PGresult* result, int row, int column)
{
    return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
}

// "$argon2id$v=19$m=65536,t=2,p=1$salt$digest" costs what its first four parts say.
std::string costOf(const std::string& hash)
{
    std::size_t at = 0;
    for (int part = 0; part < 4 && at != std::string::npos; ++part)
        at = hash.find('$', at + 1);
    return hash.substr(0, at);
}

LoginCheck badRow(std::string_view userId, std::string_view what)
{
    return {LoginResult::BadAccount, std::nullopt, "accounts row " + quotedForLog(userId) + ": " + std::string(what)};
}

} // namespace

DatabaseAccounts::DatabaseAccounts(DatabaseUri uri, std::chrono::milliseconds patience)
    : m_uri(std::move(uri)), m_patience(patience)
{
    DatabaseConnection connection = connect();
    requirePrivilege(connection, "accounts", "SELECT", m_patience);
    m_idle.push_back(std::move(connection));
}

DatabaseConnection DatabaseAccounts::connect() const
{
    DatabaseConnection connection = DatabaseConnection::open(m_uri, m_patience);
    prepareOn(connection, "accounts", lookupName, lookupSql, m_patience);
    return connection;
}

LoginCheck DatabaseAccounts::checkLogin(std::string_view userId, std::string_view password) const
{
    std::vector<Row> rows;
    // No row can hold such a user id, and the database would refuse to look for one.
    const bool storable = isValidUtf8(userId) && userId.find('\0') == std::string_view::npos;
    try {
        if (storable)
            rows = readRows(userId);
    } catch (const DatabaseError& error) {
        return {LoginResult::Unavailable, std::nullopt, error.what()};
    }

    // A row keyed by another spelling of the user id (a table with a collation that ignores
    // case, say) is not this trader's: logins compare exactly, as with the file.
    std::erase_if(rows, [userId](const Row& row) { return row.userId != userId; });
    if (rows.empty()) {
        (void)verifyPassword(unknownUserHash(nullptr), password);
        return {LoginResult::UnknownUserId, std::nullopt, {}};
    }
    Row& row = rows.front();
    const auto refuse = [&](std::string_view what) {
        (void)verifyPassword(unknownUserHash(nullptr), password);
        return badRow(userId, what);
    };
    if (rows.size() > 1)
        return refuse("the user id has more than one row");
    if (!isValidUtf8(row.password))
        return refuse("not valid UTF-8");
    auto checked = checkAccount(std::move(row.userId), std::move(row.password), row.traderType);
    if (const auto* problem = std::get_if<std::string>(&checked))
        return refuse(*problem);

    Account& account = std::get<Account>(checked);
    if (classifyPasswordEntry(account.password) == PasswordEntry::Hash)
        (void)unknownUserHash(&account.password);
    if (!verifyPassword(account.password, password))
        return {LoginResult::WrongPassword, std::nullopt, {}};
    return {LoginResult::Accepted, std::move(account), {}};
}

std::vector<DatabaseAccounts::Row> DatabaseAccounts::readRows(std::string_view userId) const
{
    std::optional<DatabaseConnection> pooled;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            pooled.emplace(std::move(m_idle.back()));
            m_idle.pop_back();
        }
    }
    std::vector<Row> rows;
    if (pooled) {
        try {
            rows = readRowsOn(*pooled, userId);
        } catch (const DatabaseError&) {
            pooled.reset();
        }
    }
    if (!pooled) {
        pooled.emplace(connect());
        rows = readRowsOn(*pooled, userId);
    }
    const std::lock_guard lock(m_mutex);
    if (m_idle.size() < mostIdle)
        m_idle.push_back(std::move(*pooled));
    return rows;
}

std::vector<DatabaseAccounts::Row> DatabaseAccounts::readRowsOn(
    DatabaseConnection& connection, std::string_view userId) const
{
    const std::array<std::string, 1> parameters{std::string(userId)};
    const DatabaseResult result = connection.runPrepared(lookupName, parameters, m_patience);
    std::vector<Row> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        rows.push_back({valueAt(result.get(), row, 0), valueAt(result.get(), row, 1), valueAt(result.get(), row, 2)});
    return rows;
}

std::string DatabaseAccounts::unknownUserHash(const std::string* hashRead) const
{
    const std::lock_guard lock(m_mutex);
    if (hashRead && costOf(*hashRead) != m_costOfDummy) {
        // Made once for each new cost; a table whose hashes share one cost makes it once.
        m_dummy = dummyPasswordHashLike(*hashRead);
        m_costOfDummy = costOf(*hashRead);
    }
    return m_dummy.empty() ? dummyPasswordHash() : m_dummy;
}

} // namespace talvenor::orderserver
