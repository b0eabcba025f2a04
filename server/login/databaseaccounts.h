#pragma once

#include "server/database/databaseconnection.h"
#include "server/database/databaseuri.h"
#include "server/login/accountsource.h"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talvenor::orderserver {

/// \brief The traders who may log in, read from the accounts table of a PostgreSQL database at
/// each login, so that a trader added, changed or removed there counts at the next login.
///
/// A row gets the checks an accounts file's line gets; a bad row refuses that login only. Each
/// check takes a connection of its own from a small pool, so checks run on several threads at
/// once; a connection that fails is dropped, and the check tried once more on a new one (a
/// restarted database leaves every pooled connection broken).
class DatabaseAccounts final : public AccountSource {
public:
    /// How long a connection or a lookup may take before the table counts as unavailable.
    static constexpr std::chrono::milliseconds defaultPatience{5000};

    /// \brief Connects and checks that the accounts table can be read as the server reads it.
    /// \throws DatabaseError naming what is missing: the database, the table, a column or the right to read it
    explicit DatabaseAccounts(DatabaseUri uri, std::chrono::milliseconds patience = defaultPatience);

    /// \brief Checks a login against the trader's row as it is now. Costs one Argon2 check
    /// whatever the row, or its absence, so that the time taken tells nothing; run it off the I/O
    /// thread. Safe to call from several threads at once.
    /// \return what the file's check would say; LoginResult::BadAccount for a row that cannot be
    ///         used, its problem "accounts row \"USER\": what is wrong"; LoginResult::Unavailable
    ///         when the table cannot be read, its problem why
    [[nodiscard]] LoginCheck checkLogin(std::string_view userId, std::string_view password) const override;

private:
    struct Row {
        std::string userId;
        std::string password;
        std::string traderType;
    };

    /// The trader's rows (two at most), read on a pooled connection, or on a new one once.
    [[nodiscard]] std::vector<Row> readRows(std::string_view userId) const;
    [[nodiscard]] std::vector<Row> readRowsOn(DatabaseConnection& connection, std::string_view userId) const;
    [[nodiscard]] DatabaseConnection connect() const;
    /// \brief A hash an unknown user id is checked against, made at the cost of the last hash
    /// read, so that an unknown user id costs what a wrong password costs.
    [[nodiscard]] std::string unknownUserHash(const std::string* hashRead) const;

    DatabaseUri m_uri;
    std::chrono::milliseconds m_patience;
    mutable std::mutex m_mutex;
    mutable std::vector<DatabaseConnection> m_idle;
    /// The cost part of the last hash read ("$argon2id$v=19$m=65536,t=2,p=1"), and a dummy hash at that cost.
    mutable std::string m_costOfDummy;
    mutable std::string m_dummy;
};

} // namespace talvenor::orderserver
