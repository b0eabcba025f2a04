#pragma once

#include "server/journal/databasejournal.h"
#include "server/journal/heldreports.h"
#include "server/journal/spillfile.h"
#include "server/journal/tradestore.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace talvenor::orderserver {

class Console;

/// How many reports may wait in memory for the database before they go to the spill file.
struct WaitingBound {
    std::size_t reports = 100000;
    std::size_t bytes = std::size_t{64} << 20;
};

/// \brief Trade reports kept in the trades table of a PostgreSQL database (DatabaseJournal): the
/// reports of each pass go in one transaction, and a report's console line goes out once its
/// transaction has committed.
///
/// The event loop does not wait for a commit: passes that end meanwhile go together in the next
/// transaction. When the database cannot be reached or a commit fails, the reports wait in memory
/// and go again after a back-off; while they wait the listener is paused, and once none waits it
/// resumes. Reports go to the spill file (SpillFile) instead, with a console line that says where,
/// when as many wait as the bound allows, when the server stops while the database is away (or does
/// not commit within the patience), and when the table cannot hold a report's text (U+0000).
/// So do reports the table refuses for good (a data exception, a constraint a DBA added), one console
/// line each with the database's reason, while the other reports of their pass go to the table.
/// When even the spill file cannot be written for the bound the server stops, and what it could not
/// keep is for standard error (notKept()); a lone report it cannot write there is held for standard
/// error at the stop, and the server goes on (it stops only when as many are held as HeldReports allows).
class DatabaseTrades final : public TradeStore {
public:
    /// \brief Connects and checks the trades table, as DatabaseJournal does. Blocks: at start.
    /// \throws DatabaseError naming what is missing; SpillFileError when the spill file cannot be appended to
    DatabaseTrades(asio::io_context& context, DatabaseUri uri, std::string server, Console& console,
        std::string spillPath, DatabaseJournalSettings settings = {}, WaitingBound bound = {});

    void attach(EventLog& log, TradeStoreHooks hooks) override;
    void keep(ReceivedReport report) override;
    void endPass() override;
    /// Nothing to reopen: the database is reached anew whenever its connection is lost.
    void reopen() override { }
    /// \brief Sends the last pass and waits for what waits to commit, the patience at most; what
    /// has not committed then, or at once when the database is away, goes to the spill file.
    void finishAtStop(std::function<void(const std::string& summary)> done) override;

    /// Reports neither in the database nor in the spill file; after the stop, for standard error.
    [[nodiscard]] const HeldReports& notKept() const { return m_notKept; }
    [[nodiscard]] const DatabaseJournal& journal() const { return m_journal; }

private:
    void committed(const DatabaseCommit& commit);
    void failed(const std::string& why, std::chrono::milliseconds retryIn);
    void connected();
    void refused(TradeRow row, const std::string& why);
    /// Reports wait and the database is away: the listener is paused.
    void pause();
    /// Takes every waiting report to the spill file, for \p reason, and shows their lines.
    void spillWaiting(const std::string& reason);
    /// \brief Writes \p rows to the spill file; false when it could not, the rows then kept for
    /// standard error and the server stopped.
    bool spill(const std::vector<TradeRow>& rows, std::vector<std::string> lines, const std::string& reason);
    /// \brief Writes one report that the table cannot hold to the spill file; when it cannot, the
    /// report is kept for standard error at the stop, and the server goes on.
    void spillAlone(TradeRow row, std::string line, const std::string& reason);
    /// Keeps \p rows for standard error; says so, for \p reason and \p failure.
    void holdForStandardError(const std::vector<TradeRow>& rows, std::vector<std::string>& lines,
        const std::string& reason, const std::string& failure);
    /// Says that \p count reports went to the spill file, for \p reason, and shows their lines.
    void spilled(std::size_t count, const std::vector<std::string>& lines, const std::string& reason);
    void resumeWhenNothingWaits();
    void finish();

    DatabaseJournalSettings m_settings;
    DatabaseJournal m_journal;
    Console& m_console;
    SpillFile m_spill;
    WaitingBound m_bound;
    EventLog* m_log = nullptr;
    TradeStoreHooks m_hooks;
    /// The console line of each report waiting, by its number, in the order of the numbers.
    std::deque<std::pair<std::int64_t, std::string>> m_lines;
    std::size_t m_lineBytes = 0;
    bool m_paused = false;
    /// Why the database failed last, while it has not been reached again since; empty otherwise.
    std::string m_lastFailure;
    std::chrono::milliseconds m_retryIn{0};
    std::uint64_t m_stored = 0;
    std::uint64_t m_spilled = 0;
    HeldReports m_notKept;
    asio::steady_timer m_stopPatience;
    std::function<void(const std::string&)> m_finished;
};

} // namespace talvenor::orderserver
