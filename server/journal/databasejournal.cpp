/*
 * Writes trade rows to PostgreSQL from an asio event loop. Rows gather in a pass, ended passes
 * queue up, and sendNext batches them into one prepared insert sent in pipeline mode with a sync;
 * readInput and takeAnswers read the answers without blocking. A commit clears and reports the
 * batch. A refusal for good splits it in halves until the single bad row is handed back. Any other
 * failure drops the connection, requeues the batch and reconnects after a doubling delay, on a
 * thread whose result returns through the shared Mailbox. m_generation rises with each connection
 * change, so handlers of an older one do nothing.
 */
#include "server/journal/databasejournal.h"

#include "server/database/databaseerror.h"
#include "server/database/schema.h"
#include "server/journal/tradesstatement.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <random>

namespace talvenor::orderserver {

namespace {

// A run drawn at random tells this start of the server from every other, without asking anyone.
std::int64_t randomRun()
{
    std::random_device device;
    const std::uint64_t high = device();
    const std::uint64_t low = device();
    // Two draws are joined into 64 bits and shifted right once so the value fits int64 without a
    // sign; zero becomes 1, so a run is always positive.
    const auto run = static_cast<std::int64_t>(((high << 32) | low) >> 1);
    return run == 0 ? 1 : run;
}

// Memory a waiting row takes, roughly: its texts and the row itself.
std::size_t sizeOf(const TradeRow& row)
{
    return sizeof row + row.server.size() + row.received.size() + row.peer.size() + row.trade.symbol.size()
        + row.trade.username.size() + row.trade.clientOrderId.size();
}

// Puts a connection into pipeline mode; why not when it cannot.
std::optional<std::string> enterPipeline(DatabaseConnection& connection)
{
    if (PQenterPipelineMode(connection.get()) == 1)
        return std::nullopt;
    return databaseMessage(PQerrorMessage(connection.get()));
}

} // namespace

struct DatabaseJournal::Mailbox {
    std::mutex mutex;
    // The connect thread reads journal under the mutex; the destructor nulls it, so a result
    // arriving later finds no journal.
    DatabaseJournal* journal = nullptr;
};

DatabaseJournal::DatabaseJournal(
    asio::io_context& context, DatabaseUri uri, std::string server, Events events, DatabaseJournalSettings settings)
    : m_context(context), m_uri(std::move(uri)), m_server(std::move(server)), m_events(std::move(events)),
      m_settings(settings), m_run(randomRun()), m_socket(context), m_deadline(context), m_retry(context),
      m_mailbox(std::make_shared<Mailbox>())
{
    // The first connect is made here, on the caller's thread, so its failure is thrown to the
    // caller rather than retried.
    m_mailbox->journal = this;
    DatabaseConnection connection = DatabaseConnection::open(m_uri, m_settings.patience);
    prepareTradesInsert(connection, m_settings.durable, m_settings.patience);
    // Thrown, not failed: the owner's handlers of failures may not be ready while it is being built.
    if (const std::optional<std::string> why = enterPipeline(connection))
        throw DatabaseError("cannot send to the database in a pipeline: " + *why);
    adopt(std::move(connection));
}

DatabaseJournal::~DatabaseJournal()
{
    {
        const std::lock_guard lock(m_mailbox->mutex);
        // Cleared before joining, so a connect thread still running returns without posting to
        // this journal.
        m_mailbox->journal = nullptr;
    }
    if (m_connector.joinable())
        m_connector.join();
    dropConnection();
}

TradeRow DatabaseJournal::number(std::string received, std::string peer, ReceivedTrade trade)
{
    // Each call takes the next report number, and the row carries m_server and m_run with it.
    return TradeRow{m_server, m_run, ++m_lastReport, std::move(received), std::move(peer), std::move(trade)};
}

bool DatabaseJournal::add(TradeRow row)
{
    // A row fitsDatabaseText rejects is neither counted nor queued; the caller learns this from
    // false.
    if (!fitsDatabaseText(row))
        return false;
    count(row, true);
    m_pass.push_back(std::move(row));
    return true;
}

void DatabaseJournal::endPass()
{
    if (m_pass.empty())
        return;
    // Batching later joins whole passes and never splits one; only a refusal splits.
    m_ended.push_back(std::move(m_pass));
    // A moved-from vector is valid but unspecified, so clear() makes it empty for the next pass.
    m_pass.clear();
    sendNext();
}

void DatabaseJournal::count(const TradeRow& row, bool adding)
{
    if (adding) {
        ++m_waitingReports;
        m_waitingBytes += sizeOf(row);
    } else {
        --m_waitingReports;
        m_waitingBytes -= sizeOf(row);
    }
}

std::vector<TradeRow> DatabaseJournal::takeWaiting()
{
    std::vector<TradeRow> rows;
    // The count includes rows in m_sent; abandonTransaction just below returns those to the
    // queues, so they are handed back too.
    rows.reserve(m_waitingReports);
    if (!m_sent.empty()) {
        // Its answer will never be read: the connection goes, and a new one is made for what follows.
        abandonTransaction();
        reconnectAfter(std::chrono::milliseconds(0));
    }
    // Suspects first, then ended passes, then the open pass: the order in which sendNext would
    // have sent them.
    for (std::vector<TradeRow>& part : m_suspects)
        std::move(part.begin(), part.end(), std::back_inserter(rows));
    for (std::vector<TradeRow>& pass : m_ended)
        std::move(pass.begin(), pass.end(), std::back_inserter(rows));
    std::move(m_pass.begin(), m_pass.end(), std::back_inserter(rows));
    m_suspects.clear();
    m_ended.clear();
    m_pass.clear();
    m_waitingReports = 0;
    m_waitingBytes = 0;
    return rows;
}

int DatabaseJournal::serverProcess() const
{
    // 0 while no connection is held, as between a failure and the next connect.
    return m_connection ? m_connection->serverProcess() : 0;
}

void DatabaseJournal::adopt(DatabaseConnection connection)
{
    // A refusal of pipeline mode counts as a failure and schedules another try.
    if (const std::optional<std::string> why = enterPipeline(connection)) {
        fail(*why);
        return;
    }
    m_connection.emplace(std::move(connection));
    // asio waits on libpq's own socket; dropConnection releases it rather than closing it.
    m_socket.assign(PQsocket(m_connection->get()));
    // A new generation makes handlers still queued for an earlier connection do nothing.
    ++m_generation;
    // The read wait is armed at once and armed again after each read.
    waitForInput();
    sendNext();
}

void DatabaseJournal::startConnecting()
{
    // Only one connect thread at a time: the previous one is joined before another starts.
    if (m_connector.joinable())
        m_connector.join();
    // The work guard keeps the event loop from ending while the attempt runs.
    m_connector = std::thread([mailbox = m_mailbox, uri = m_uri, durable = m_settings.durable,
                                  patience = m_settings.patience, work = asio::make_work_guard(m_context)] {
        std::optional<DatabaseConnection> connection;
        std::string why;
        try {
            connection.emplace(DatabaseConnection::open(uri, patience));
            prepareTradesInsert(*connection, durable, patience);
        } catch (const DatabaseError& error) {
            connection.reset();
            why = error.what();
        }
        const std::lock_guard lock(mailbox->mutex);
        // With the journal gone, the new connection is finished here, on this thread, when the
        // lambda returns.
        if (!mailbox->journal)
            return;
        // The result is posted to the event loop, so adopt and fail run on the loop's thread
        // rather than this one.
        asio::post(work.get_executor(), [mailbox, connection = std::move(connection), why = std::move(why)]() mutable {
            // The journal is gone when it was destroyed after this was posted.
            DatabaseJournal* journal = nullptr;
            {
                const std::lock_guard stillThere(mailbox->mutex);
                journal = mailbox->journal;
            }
            if (journal)
                journal->connectAttemptEnded(std::move(connection), why);
        });
    });
}

void DatabaseJournal::connectAttemptEnded(std::optional<DatabaseConnection> connection, const std::string& why)
{
    // A result that comes after close(), or while a connection is already held, is dropped with
    // its connection.
    if (m_connection || m_closed)
        return;
    if (!connection) {
        fail(why);
        return;
    }
    adopt(std::move(*connection));
    // adopt may have failed on pipeline mode, so connected fires only when the connection was
    // kept.
    if (m_connection && m_events.connected)
        m_events.connected();
}

void DatabaseJournal::sendNext()
{
    // At most one batch is in flight: nothing is sent without a connection, after close, or while
    // m_sent holds rows.
    if (!m_connection || m_closed || !m_sent.empty() || (m_ended.empty() && m_suspects.empty()))
        return;
    // Suspects are halves of a batch the database refused for good. They go one at a time and
    // before new passes, so each split is tried by itself.
    m_sentAlone = !m_suspects.empty();
    if (m_sentAlone) {
        m_sent = std::move(m_suspects.front());
        m_suspects.pop_front();
    }
    // Whole passes are joined while the total stays within mostRowsInATransaction. The first pass
    // is always taken, even when larger, so a big pass still goes as one transaction.
    while (!m_sentAlone && !m_ended.empty()
        && (m_sent.empty() || m_sent.size() + m_ended.front().size() <= mostRowsInATransaction)) {
        std::move(m_ended.front().begin(), m_ended.front().end(), std::back_inserter(m_sent));
        m_ended.pop_front();
    }

    PGconn* const connection = m_connection->get();
    // parameters owns the texts that values points into; both stay alive past the send.
    const TradesInsertParameters parameters(m_sent);
    const auto values = parameters.values();
    if (!PQsendQueryPrepared(
            connection, tradesInsertName, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0)) {
        fail(databaseMessage(PQerrorMessage(connection)));
        return;
    }
    // What comes before the sync is one implicit transaction, committed at the sync.
    if (!PQpipelineSync(connection)) {
        fail(databaseMessage(PQerrorMessage(connection)));
        return;
    }
    // The answer state is reset for this batch; takeAnswers fills it in, and transactionEnded
    // reads it at the sync.
    m_added = 0;
    m_answered = false;
    m_refusal.reset();
    m_refusedForGood = false;
    m_sawSeparator = false;
    // The deadline fails the connection only if the same generation still has rows out, so a
    // cancelled or older timer does nothing.
    m_deadline.expires_after(m_settings.patience);
    m_deadline.async_wait([this, generation = m_generation](const asio::error_code& error) {
        if (!error && generation == m_generation && !m_sent.empty())
            fail("no answer from the database within " + std::to_string(m_settings.patience.count()) + " ms");
    });
    flush();
}

void DatabaseJournal::flush()
{
    // -1 fails the connection. 1 means libpq still holds bytes, so a write wait resumes flushing
    // when the socket has room.
    const int flushed = PQflush(m_connection->get());
    if (flushed < 0) {
        fail(databaseMessage(PQerrorMessage(m_connection->get())));
        return;
    }
    m_flushing = flushed == 1;
    if (!m_flushing)
        return;
    m_socket.async_wait(
        asio::posix::stream_descriptor::wait_write, [this, generation = m_generation](const asio::error_code& error) {
            if (!error && generation == m_generation && m_flushing)
                flush();
        });
}

void DatabaseJournal::waitForInput()
{
    m_socket.async_wait(
        asio::posix::stream_descriptor::wait_read, [this, generation = m_generation](const asio::error_code& error) {
            if (!error && generation == m_generation)
                readInput();
        });
}

void DatabaseJournal::readInput()
{
    PGconn* const connection = m_connection->get();
    // CONNECTION_BAD after reading means the server ended the connection.
    if (!PQconsumeInput(connection) || PQstatus(connection) == CONNECTION_BAD) {
        fail(databaseMessage(PQerrorMessage(connection)));
        return;
    }
    const std::uint64_t generation = m_generation;
    if (!m_sent.empty())
        takeAnswers();
    // The answers may have ended this connection, or a new transaction may need the socket free.
    if (generation != m_generation)
        return;
    // Reading may have made room for libpq to send more.
    if (m_flushing)
        flush();
    if (generation == m_generation)
        waitForInput();
}

void DatabaseJournal::takeAnswers()
{
    PGconn* const connection = m_connection->get();
    // While PQisBusy is false, PQgetResult will not block, so the loop takes every result that has
    // arrived and stops where it would have to wait.
    while (!m_sent.empty() && !PQisBusy(connection)) {
        const std::unique_ptr<PGresult, DatabaseResultFree> result(PQgetResult(connection));
        if (!result) {
            // Each statement's answers end with a null; two in a row mean nothing more has come.
            if (std::exchange(m_sawSeparator, true))
                return;
            continue;
        }
        m_sawSeparator = false;
        switch (PQresultStatus(result.get())) {
        case PGRES_COMMAND_OK:
            // PQcmdTuples gives the inserted row count as text; the rest of the batch counts as
            // not added in the commit.
            m_added = std::strtoull(PQcmdTuples(result.get()), nullptr, 10);
            m_answered = true;
            break;
        case PGRES_PIPELINE_SYNC:
            // The sync ends the implicit transaction: every answer of the batch has now been read.
            transactionEnded();
            return;
        // Results after an earlier error bring no reason of their own, so only the first error's
        // reason is kept.
        case PGRES_PIPELINE_ABORTED:
            break;
        default:
            // Only classes 22 and 23 count as refused for good, and then the SQLSTATE goes in
            // front of the message, as in "23514 ...".
            if (!m_refusal) {
                const char* sqlState = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
                m_refusedForGood = sqlState && refusedForGood(sqlState);
                m_refusal = resultMessage(result.get());
                if (m_refusedForGood)
                    m_refusal = std::string(sqlState) + " " + *m_refusal;
            }
            break;
        }
    }
}

void DatabaseJournal::transactionEnded()
{
    // A refusal for good leaves the connection usable. The batch is split and the next one sent at
    // once, without counting a failure.
    if (m_refusal && m_refusedForGood) {
        // The connection is sound: the transaction was rolled back, and the next one may go.
        m_deadline.cancel();
        splitRefused(*m_refusal);
        sendNext();
        return;
    }
    // Any other refusal, or a sync with no command answer, is handled like a broken connection.
    if (m_refusal || !m_answered) {
        fail(m_refusal.value_or("the database did not answer the statement"));
        return;
    }
    m_deadline.cancel();
    // With 10 rows sent and 8 added, the commit holds the last row's report, 8 and 2.
    const DatabaseCommit commit{m_sent.back().report, m_added, m_sent.size() - m_added};
    for (const TradeRow& row : m_sent)
        count(row, false);
    m_sent.clear();
    // A commit resets the doubling, so the next failure waits firstRetry again.
    m_failuresInARow = 0;
    if (m_events.committed)
        m_events.committed(commit);
    sendNext();
}

void DatabaseJournal::splitRefused(const std::string& why)
{
    // The halves go to the front of m_suspects with the first half foremost, so they are tried
    // before older suspects and in their order.
    std::vector<TradeRow> refused = std::move(m_sent);
    m_sent.clear();
    // A single refused row is the culprit: it leaves the counts and goes to the refused handler,
    // not to the database again. Five rows split into halves of 2 and 3.
    if (refused.size() == 1) {
        count(refused.front(), false);
        if (m_events.refused)
            m_events.refused(std::move(refused.front()), why);
        return;
    }
    const auto half = refused.begin() + static_cast<std::ptrdiff_t>(refused.size() / 2);
    m_suspects.emplace_front(std::make_move_iterator(half), std::make_move_iterator(refused.end()));
    m_suspects.emplace_front(std::make_move_iterator(refused.begin()), std::make_move_iterator(half));
}

void DatabaseJournal::fail(const std::string& why)
{
    abandonTransaction();
    // Computed before the count rises; with a firstRetry of 100 ms the first three failures in a
    // row wait 100, 200 and 400 ms, never more than longestRetry.
    const auto doubled = m_settings.firstRetry * (1U << std::min(m_failuresInARow, 16U));
    const auto retryIn = std::min<std::chrono::milliseconds>(doubled, m_settings.longestRetry);
    ++m_failuresInARow;
    reconnectAfter(retryIn);
    if (m_events.failed)
        m_events.failed(why, retryIn);
}

void DatabaseJournal::abandonTransaction()
{
    dropConnection();
    if (!m_sent.empty()) {
        (m_sentAlone ? m_suspects : m_ended).push_front(std::move(m_sent));
        m_sent.clear();
    }
}

void DatabaseJournal::reconnectAfter(std::chrono::milliseconds delay)
{
    // Setting a new expiry cancels a pending wait, so only the latest retry stays scheduled.
    m_retry.expires_after(delay);
    m_retry.async_wait([this](const asio::error_code& error) {
        if (!error && !m_connection && !m_closed)
            startConnecting();
    });
}

void DatabaseJournal::close()
{
    // m_closed stops sending, adopting and retrying; the rows stay queued for takeWaiting.
    m_closed = true;
    abandonTransaction();
    m_retry.cancel();
}

void DatabaseJournal::dropConnection()
{
    // Raising the generation first makes every handler still queued for this socket return without
    // touching the journal.
    ++m_generation;
    m_flushing = false;
    m_deadline.cancel();
    if (m_socket.is_open()) {
        asio::error_code ignored;
        m_socket.cancel(ignored);
        // libpq closes the socket with its connection.
        (void)m_socket.release();
    }
    m_connection.reset();
}

} // namespace talvenor::orderserver
