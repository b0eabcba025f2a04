#pragma once

#include "server/database/databaseconnection.h"
#include "server/database/databaseuri.h"
#include "server/journal/traderow.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvenor::orderserver {

/// How the journal in a database commits, waits and tries again.
struct DatabaseJournalSettings {
    /// \brief Whether a commit waits until the database has the rows on disk (synchronous_commit
    /// on, whatever the database's default). Without, a commit may be lost with the database's
    /// machine, as a journal file's records without --fsync may.
    bool durable = true;
    /// A connection or a transaction that takes longer counts as failed.
    std::chrono::milliseconds patience{5000};
    /// After a failure the next try waits this long, each further one twice as long as the last...
    std::chrono::milliseconds firstRetry{250};
    /// ... up to this.
    std::chrono::milliseconds longestRetry{5000};
};

/// What one transaction stored.
struct DatabaseCommit {
    /// Every report numbered up to this one (and not taken back by takeWaiting()) is in the table.
    std::int64_t throughReport = 0;
    /// Rows the transaction added.
    std::size_t added = 0;
    /// \brief Rows it found in the table already: reports sent again because the answer to an
    /// earlier commit was lost with its connection.
    std::size_t alreadyStored = 0;
};

/// \brief The trades table of a PostgreSQL database as the server's journal: the reports of a
/// pass go to the database in one transaction, and the server learns when they are durable.
///
/// Runs on the server's event loop, with libpq's pipeline mode on a non-blocking connection: a
/// transaction is one INSERT of all its rows and a sync, sent at once, so a pass costs one round
/// trip and one commit however many reports it holds. While a transaction is under way, the
/// passes that end meanwhile wait and then go together in the next one. Connecting, which may look up a host
/// name and so block, happens on a thread of its own, one attempt at a time.
///
/// Each report is numbered in the server's run (a random number drawn at start); the table's key
/// is the run and the number. When a transaction fails, or the connection is lost before its
/// answer, its reports wait in memory and are sent again, with their numbers, after a back-off
/// and on a new connection: a row that did reach the table is found there and not stored twice.
/// A transaction the table refuses for good (a data exception, a constraint) is split in halves and
/// each sent alone, until the rows it refuses are found: the others are stored, those are handed
/// back (Events::refused), and nothing waits on them.
/// Use it from the event loop's thread only.
class DatabaseJournal {
public:
    struct Events {
        /// A transaction has committed: on the database's disk, when the settings ask for durable commits.
        std::function<void(const DatabaseCommit&)> committed;
        /// \brief Writing has failed (the connection is lost, or a transaction was refused for a
        /// reason that may pass):
        /// waiting reports are kept and sent again after \p retryIn.
        std::function<void(const std::string& why, std::chrono::milliseconds retryIn)> failed;
        /// A connection has been made again after a failure; reports that wait are sent on it.
        std::function<void()> connected;
        /// \brief The table refuses \p row for good (its data or a constraint, SQLSTATE class 22 or
        /// 23): it is no longer waiting, and sending it again would not help. \p why holds the
        /// SQLSTATE and the database's message.
        std::function<void(TradeRow row, const std::string& why)> refused;
    };

    /// \brief Passes go together into one transaction up to this many rows (a pass is never split),
    /// so that a backlog after an outage is sent in steps that each commit soon.
    static constexpr std::size_t mostRowsInATransaction = 5000;

    /// \brief Connects, and checks that the trades table takes the server's rows and that this
    /// user may insert into it. Blocks: call it at start, before the event loop runs.
    /// \param server the name this server's rows carry
    /// \throws DatabaseError naming what is missing: the database, the table, a column, the right to
    ///         insert, a UTF-8 database; or why the connection cannot send in a pipeline
    DatabaseJournal(asio::io_context& context, DatabaseUri uri, std::string server, Events events,
        DatabaseJournalSettings settings = {});
    /// Waits for a connection attempt under way, patience at most.
    ~DatabaseJournal();
    DatabaseJournal(const DatabaseJournal&) = delete;
    DatabaseJournal& operator=(const DatabaseJournal&) = delete;

    /// Gives a report its key: this server, this run, the run's next number.
    [[nodiscard]] TradeRow number(std::string received, std::string peer, ReceivedTrade trade);
    /// \brief Adds a numbered report to the pass under way.
    /// \return false, adding nothing, when the table cannot hold it (see fitsDatabaseText()):
    ///         keep it elsewhere, in the spill file
    bool add(TradeRow row);
    /// \brief Ends the pass: its reports go to the database in one transaction as soon as the
    /// connection is free.
    void endPass();

    /// Reports added and not yet known to be durable in the table.
    [[nodiscard]] std::size_t waitingReports() const { return m_waitingReports; }
    /// About how much memory they take.
    [[nodiscard]] std::size_t waitingBytes() const { return m_waitingBytes; }
    /// \brief Takes every report not yet known to be durable, in the order of their numbers, to
    /// keep them elsewhere (the spill file). A transaction under way is abandoned with its
    /// connection, so its reports may be in the table as well; their key tells them apart there.
    [[nodiscard]] std::vector<TradeRow> takeWaiting();

    /// \brief Stops writing and connecting, so that the event loop can end; the reports still
    /// waiting stay for takeWaiting(). Destroy the journal once its event loop has stopped.
    void close();

    [[nodiscard]] std::int64_t run() const { return m_run; }
    [[nodiscard]] const std::string& server() const { return m_server; }
    /// The process on the database's side that serves the connection, 0 while there is none.
    [[nodiscard]] int serverProcess() const;

private:
    /// What the connecting thread hands to the event loop; gone once the journal is.
    struct Mailbox;

    void adopt(DatabaseConnection connection);
    /// Sends the transaction refused for good again in halves, or hands its one row back.
    void splitRefused(const std::string& why);
    void startConnecting();
    void connectAttemptEnded(std::optional<DatabaseConnection> connection, const std::string& why);
    void sendNext();
    void flush();
    void waitForInput();
    void readInput();
    /// Takes the answers that have arrived to the transaction under way.
    void takeAnswers();
    void transactionEnded();
    /// Drops the connection and keeps the transaction under way for the next, after a back-off.
    void fail(const std::string& why);
    void abandonTransaction();
    void reconnectAfter(std::chrono::milliseconds delay);
    void dropConnection();
    void count(const TradeRow& row, bool adding);

    asio::io_context& m_context;
    DatabaseUri m_uri;
    std::string m_server;
    Events m_events;
    DatabaseJournalSettings m_settings;
    std::int64_t m_run = 0;
    std::int64_t m_lastReport = 0;

    std::vector<TradeRow> m_pass;
    std::deque<std::vector<TradeRow>> m_ended;
    /// \brief Parts of a transaction refused for good, each to be sent alone, before m_ended (their
    /// reports are older).
    std::deque<std::vector<TradeRow>> m_suspects;
    /// The transaction under way: sent, its answer not yet whole.
    std::vector<TradeRow> m_sent;
    /// The transaction under way is one of m_suspects.
    bool m_sentAlone = false;
    std::size_t m_waitingReports = 0;
    std::size_t m_waitingBytes = 0;

    std::optional<DatabaseConnection> m_connection;
    asio::posix::stream_descriptor m_socket;
    /// Counts connections, so that a wait on an earlier one's socket is told from the present's.
    std::uint64_t m_generation = 0;
    bool m_flushing = false;
    bool m_sawSeparator = false;
    std::size_t m_added = 0;
    bool m_answered = false;
    std::optional<std::string> m_refusal;
    /// The refusal is for good: the same rows would be refused again.
    bool m_refusedForGood = false;
    asio::steady_timer m_deadline;
    asio::steady_timer m_retry;
    unsigned m_failuresInARow = 0;
    bool m_closed = false;
    std::shared_ptr<Mailbox> m_mailbox;
    std::thread m_connector;
};

} // namespace talvenor::orderserver
