#pragma once

#include "server/journal/backoff.h"
#include "server/journal/heldreports.h"
#include "server/journal/tradestore.h"
#include "server/serverclock.h"

#include <asio/io_context.hpp>

namespace talvenor::orderserver {

class Console;
class Journal;
struct JournalFailure;

/// \brief Trade reports kept in the journal file, made durable at the end of each pass.
///
/// A report is appended to the journal as soon as it is handed over, and its console line staged;
/// at the end of the pass the journal is made durable (when asked for) and only then are the
/// console's lines written, so a trade shown on the console is already in the journal. One sync
/// then covers every record of the pass.
///
/// When the journal cannot be written or made durable (a full disk, a failing one), reports are
/// held in memory (HeldReports), oldest first, the hooks pause the server's listener, and the
/// journal is tried again with a back-off (BackOff); once it takes the held reports and a sync,
/// the server goes on by itself. Console lines of records not yet durable stay staged meanwhile.
/// What is still held at the stop is for standard error (held()).
class FileTrades final : public TradeStore {
public:
    FileTrades(asio::io_context& context, Journal& journal, Console& console);

    void attach(EventLog& log, TradeStoreHooks hooks) override;
    void keep(ReceivedReport report) override;
    void endPass() override;
    /// \brief Opens the journal's file again (SIGHUP, after a rotation); when it cannot be, reports
    /// are held and the reopening tried again as for a failed write.
    void reopen() override;
    /// One more try, at once, to write what is held; then no more tries.
    void finishAtStop(std::function<void(const std::string& summary)> done) override;

    /// Reports received and not yet in the journal.
    [[nodiscard]] const HeldReports& held() const { return m_held; }

private:
    /// The journal failed: hold reports, pause, say so and try again later.
    void waitForJournal(const JournalFailure& failure);
    /// Tries the journal again: reopening, the held reports, then a sync.
    void retry();
    void retryLater();

    Journal& m_journal;
    Console& m_console;
    EventLog* m_log = nullptr;
    TradeStoreHooks m_hooks;
    HeldReports m_held;
    BackOff m_backOff;
    ServerTimer m_retry;
    /// The journal is being waited for: reports are held, the listener paused.
    bool m_waiting = false;
    bool m_reopenOwed = false;
    /// Console lines wait for a sync that has not yet succeeded.
    bool m_syncOwed = false;
};

} // namespace talvenor::orderserver
