/*
 * Wraps a libpq connection in non-blocking mode. open() starts the connect and drives
 * PQconnectPoll with poll(2) until a deadline. Each query call queues its statement, then
 * lastResult() flushes the output and reads every result up to libpq's null, throwing on the first
 * failed one. waitFor() is where a call blocks, against one deadline made from that call's
 * patience. The patience is also kept in m_patience so the timeout message can name it.
 */
#include "server/database/databaseconnection.h"

#include "server/database/databaseerror.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>

namespace talvenor::orderserver {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(std::chrono::milliseconds patience)
{
    // Rounds to the nearest tenth of a second and drops a zero tenth: 1250 ms is 13 tenths and
    // gives "1.3 s", 2000 ms gives "2 s" and 40 ms gives "0 s".
    const auto tenths = (patience.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// libpq takes parameters in text form as C strings.
std::vector<const char*> textValues(std::span<const std::string> parameters)
{
    // The pointers point into the strings of parameters, so the vector is only usable while those
    // strings live unchanged.
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const std::string& parameter : parameters)
        values.push_back(parameter.c_str());
    return values;
}

bool failed(const PGresult* result)
{
    const ExecStatusType status = PQresultStatus(result);
    // Any other status counts as a failure, an empty query included.
    return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}

} // namespace

void DatabaseResultFree::operator()(pg_result* result) const
{
    PQclear(result);
}

void DatabaseConnection::Finish::operator()(pg_conn* connection) const
{
    PQfinish(connection);
}

DatabaseConnection::DatabaseConnection(pg_conn* connection) : m_connection(connection) { }

DatabaseConnection::~DatabaseConnection() = default;

DatabaseConnection DatabaseConnection::open(const DatabaseUri& uri, std::chrono::milliseconds patience)
{
    // The URI's own settings come first; the server's texts are UTF-8 whatever it says.
    const char* const keywords[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
    // The final 1 passed below has libpq read the dbname value as a whole connection URI rather
    // than a bare database name.
    const char* const values[] = {uri.text().c_str(), "talvenor-order-server", "UTF8", nullptr};
    // PQconnectStartParams only starts the connect and returns at once; a null means libpq could
    // not allocate the connection.
    DatabaseConnection connection(PQconnectStartParams(keywords, values, 1));
    // Set before any wait, because waitFor's timeout message reads it.
    connection.m_patience = patience;
    PGconn* const raw = connection.get();
    if (!raw)
        throw DatabaseError("cannot connect to the database " + uri.text() + ": out of memory");
    // libpq prints the server's notices on standard error by default ("relation ... already
    // exists, skipping"); the server's own output is its console alone.
    PQsetNoticeProcessor(
        raw, [](void*, const char*) {}, nullptr);
    // One deadline covers the whole handshake, however many poll steps it takes.
    const auto deadline = Clock::now() + patience;
    // As libpq asks: poll for writing first, then as each step says; the socket may change.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    // A connection bad from the start, or a failed poll step, ends the loop and reaches the throw
    // below with libpq's own message.
    while (PQstatus(raw) != CONNECTION_BAD && status != PGRES_POLLING_FAILED) {
        if (status == PGRES_POLLING_OK) {
            // Non-blocking mode is set only once connected; if libpq refuses it, the loop is left
            // and the throw below reports why.
            if (PQsetnonblocking(raw, 1) != 0)
                break;
            return connection;
        }
        try {
            // A timeout from waitFor is thrown again with the URI in front of its text.
            connection.waitFor(status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        } catch (const DatabaseError& error) {
            throw DatabaseError("cannot connect to the database " + uri.text() + ": " + error.what());
        }
        status = PQconnectPoll(raw);
    }
    throw DatabaseError("cannot connect to the database " + uri.text() + ": " + databaseMessage(PQerrorMessage(raw)));
}

DatabaseResult DatabaseConnection::run(
    const std::string& sql, std::span<const std::string> parameters, std::chrono::milliseconds patience)
{
    const std::vector<const char*> values = textValues(parameters);
    // No parameter types, lengths or formats and result format 0: every parameter goes as text and
    // the answer comes back as text. A false return means the statement could not be queued.
    if (!PQsendQueryParams(
            get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        throw lost();
    // Updated only after the send, so a timeout message names this call's patience.
    m_patience = patience;
    return lastResult(Clock::now() + patience);
}

DatabaseResult DatabaseConnection::runPrepared(
    const std::string& name, std::span<const std::string> parameters, std::chrono::milliseconds patience)
{
    const std::vector<const char*> values = textValues(parameters);
    return runPrepared(name, std::span<const char* const>(values), patience);
}

DatabaseResult DatabaseConnection::runPrepared(
    const std::string& name, std::span<const char* const> values, std::chrono::milliseconds patience)
{
    if (!PQsendQueryPrepared(get(), name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0))
        throw lost();
    m_patience = patience;
    return lastResult(Clock::now() + patience);
}

DatabaseResult DatabaseConnection::runScript(const std::string& sql, std::chrono::milliseconds patience)
{
    // PQsendQuery uses the simple query protocol, which accepts several statements in one text.
    if (!PQsendQuery(get(), sql.c_str()))
        throw lost();
    m_patience = patience;
    return lastResult(Clock::now() + patience);
}

void DatabaseConnection::prepare(const std::string& name, const std::string& sql, std::chrono::milliseconds patience)
{
    if (!PQsendPrepare(get(), name.c_str(), sql.c_str(), 0, nullptr))
        throw lost();
    m_patience = patience;
    (void)lastResult(Clock::now() + patience);
}

int DatabaseConnection::serverProcess() const
{
    return PQbackendPID(get());
}

DatabaseResult DatabaseConnection::lastResult(Clock::time_point deadline)
{
    int flushed = 0;
    // PQflush returns 1 while data is still queued, 0 once all of it went out and -1 on error.
    while ((flushed = PQflush(get())) == 1) {
        // A server that answers while it still reads waits for us to read: take what it sends.
        waitFor(POLLIN | POLLOUT, deadline);
        if (!PQconsumeInput(get()))
            throw lost();
    }
    if (flushed < 0)
        throw lost();

    // Every result up to PQgetResult's null is read, even after a failure, so the connection is
    // idle again afterwards. firstFailure keeps the first error; a later failure lands in last,
    // which is then never returned.
    DatabaseResult last;
    DatabaseResult firstFailure;
    while (true) {
        // While PQisBusy is true, PQgetResult would block, so the socket is waited on and input
        // consumed first.
        while (PQisBusy(get())) {
            waitFor(POLLIN, deadline);
            if (!PQconsumeInput(get()))
                throw lost();
        }
        DatabaseResult result(PQgetResult(get()));
        if (!result)
            break;
        if (failed(result.get()) && !firstFailure)
            firstFailure = std::move(result);
        else
            last = std::move(result);
    }
    if (firstFailure) {
        const char* sqlState = PQresultErrorField(firstFailure.get(), PG_DIAG_SQLSTATE);
        // The SQLSTATE travels with the exception, so a caller such as planOn can tell one refusal
        // from another.
        throw DatabaseError(resultMessage(firstFailure.get()), sqlState ? sqlState : "");
    }
    // No result and no failure is reported as a lost connection, with libpq's message.
    if (!last)
        throw lost();
    return last;
}

void DatabaseConnection::waitFor(short events, Clock::time_point deadline) const
{
    // PQsocket is read on every wait, since the socket may differ between connect steps.
    pollfd socket{PQsocket(get()), events, 0};
    if (socket.fd < 0)
        throw lost();
    while (true) {
        // Rounded up, so a wait with under a millisecond left still polls once rather than giving
        // up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw DatabaseError("no answer from the database within " + seconds(m_patience));
        const int ready = ::poll(&socket, 1, static_cast<int>(left.count()));
        // When poll times out it returns 0, and the next turn finds no time left and throws. EINTR
        // just waits again with the time that remains.
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw DatabaseError(std::string("cannot wait for the database: ") + std::strerror(errno));
    }
}

DatabaseError DatabaseConnection::lost() const
{
    // Built from libpq's last error text, flattened to one line.
    return DatabaseError(databaseMessage(PQerrorMessage(get())));
}

} // namespace talvenor::orderserver
