#pragma once

#include "server/database/databaseerror.h"
#include "server/database/databaseuri.h"

#include <chrono>
#include <memory>
#include <span>
#include <string>

struct pg_conn;
struct pg_result;

namespace talvenor::orderserver {

struct DatabaseResultFree {
    void operator()(pg_result* result) const;
};
/// The answer to one statement, freed with it.
using DatabaseResult = std::unique_ptr<pg_result, DatabaseResultFree>;

/// \brief One connection to PostgreSQL, in libpq's non-blocking mode, with calls that wait for
/// their answer a given time at most, so that a database that has gone quiet holds no thread for
/// ever. Use it from one thread at a time.
///
/// After a DatabaseError the connection may be half-way through a statement: throw it away.
class DatabaseConnection {
public:
    /// \brief Connects as \p uri says, in UTF-8, waiting \p patience at most.
    /// \throws DatabaseError "cannot connect to the database URI: why"
    [[nodiscard]] static DatabaseConnection open(const DatabaseUri& uri, std::chrono::milliseconds patience);

    DatabaseConnection(DatabaseConnection&&) noexcept = default;
    DatabaseConnection& operator=(DatabaseConnection&&) noexcept = default;
    ~DatabaseConnection();

    /// \brief Runs one statement with parameters in text form and waits for its answer.
    /// \throws DatabaseError holding the database's message, or saying that no answer came in time
    DatabaseResult run(
        const std::string& sql, std::span<const std::string> parameters, std::chrono::milliseconds patience);
    /// \brief Runs the statement prepare() made as \p name.
    /// \throws DatabaseError as run() does
    DatabaseResult runPrepared(
        const std::string& name, std::span<const std::string> parameters, std::chrono::milliseconds patience);
    /// The same with parameters given as C strings, which must live until it returns.
    DatabaseResult runPrepared(
        const std::string& name, std::span<const char* const> values, std::chrono::milliseconds patience);
    /// \brief Runs statements without parameters, separated by ";", and waits for the last answer.
    /// \throws DatabaseError as run() does
    DatabaseResult runScript(const std::string& sql, std::chrono::milliseconds patience);
    /// \brief Prepares \p sql as the statement \p name, which libpq's PQsendQueryPrepared runs.
    /// \throws DatabaseError as run() does
    void prepare(const std::string& name, const std::string& sql, std::chrono::milliseconds patience);

    [[nodiscard]] pg_conn* get() const { return m_connection.get(); }
    /// The process on the database's side that serves this connection.
    [[nodiscard]] int serverProcess() const;

private:
    struct Finish {
        void operator()(pg_conn* connection) const;
    };

    explicit DatabaseConnection(pg_conn* connection);
    /// Sends what libpq holds, then reads until the last answer is whole.
    DatabaseResult lastResult(std::chrono::steady_clock::time_point deadline);
    /// \brief Waits until the socket is ready for \p events (poll(2) flags).
    /// \throws DatabaseError when \p deadline passes first
    void waitFor(short events, std::chrono::steady_clock::time_point deadline) const;
    [[nodiscard]] DatabaseError lost() const;

    std::unique_ptr<pg_conn, Finish> m_connection;
    std::chrono::milliseconds m_patience{0};
};

} // namespace talvenor::orderserver
