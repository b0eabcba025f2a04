/*
 * Appends each trade report to the journal as it arrives and stages its console line, which goes
 * out only once a sync of the pass succeeds. When an append, sync or reopen fails, waitForJournal
 * enters a waiting state: new reports are held in arrival order, the paused hook runs and a
 * back-off timer calls retry. retry does any owed reopen, writes the held reports oldest first and
 * syncs; only when all three succeed does it leave the waiting state and run the resumed hook.
 * attach must come before any failure, since m_log is dereferenced unchecked.
 */
#include "server/journal/filetrades.h"

#include "server/console/console.h"
#include "server/console/eventlog.h"
#include "server/journal/journal.h"

#include <chrono>
#include <utility>

namespace talvenor::orderserver {

FileTrades::FileTrades(asio::io_context& context, Journal& journal, Console& console)
    : m_journal(journal), m_console(console), m_retry(context)
{
}

void FileTrades::attach(EventLog& log, TradeStoreHooks hooks)
{
    m_log = &log;
    m_hooks = std::move(hooks);
}

void FileTrades::keep(ReceivedReport report)
{
    HeldReport held{journalRecord(report.receivedAt, report.peer, report.trade), std::move(report.consoleLine)};
    if (!m_waiting) {
        // A failure means the record was not written, so this report becomes the first one held.
        if (std::optional<JournalFailure> failed = m_journal.tryAppend(held.record)) {
            m_held.hold(std::move(held));
            waitForJournal(*failed);
        } else {
            m_console.line(held.consoleLine);
        }
        return;
    }
    m_held.hold(std::move(held));
    // Reports are held past the bound as well; while full, the hook is called again on every
    // report added.
    if (m_held.full() && m_hooks.full)
        m_hooks.full(std::to_string(m_held.size())
            + " reports held in memory, as many as the server keeps, and the journal cannot be written");
}

void FileTrades::endPass()
{
    if (!m_waiting) {
        // A failed sync keeps this pass's console lines staged until a sync in retry succeeds.
        if (std::optional<JournalFailure> failed = m_journal.trySync()) {
            m_syncOwed = true;
            waitForJournal(*failed);
            return;
        }
    }
    // Lines of records that are not yet durable wait for a sync that succeeds (a failed fsync is
    // reported once only: the next may succeed without the records).
    if (!m_syncOwed)
        m_console.flush();
}

void FileTrades::reopen()
{
    // retry performs the owed reopen before it writes the held reports, so they go to the new
    // file.
    if (m_waiting) {
        m_reopenOwed = true;
        return;
    }
    if (std::optional<JournalFailure> failed = m_journal.reopen()) {
        m_reopenOwed = true;
        waitForJournal(*failed);
        return;
    }
    m_log->event("-", "journal: reopened " + m_journal.path());
}

void FileTrades::waitForJournal(const JournalFailure& failure)
{
    if (m_waiting)
        return;
    m_waiting = true;
    // What was written before the failure can be shown once it is durable.
    if (!m_syncOwed && m_journal.trySync())
        m_syncOwed = true;
    if (m_hooks.paused)
        m_hooks.paused();
    (void)m_backOff.failed(BackOff::Clock::now());
    m_log->event("-",
        "journal: " + failure.text + "; " + std::to_string(m_held.size())
            + " reports held in memory, new connections refused, trying again in " + secondsText(m_backOff.delay()));
    if (!m_syncOwed)
        m_console.flush();
    m_retry.expires_after(m_backOff.delay());
    // A cancelled timer completes with an error, so cancelling it in retry or finishAtStop ends
    // the pending try.
    m_retry.async_wait([this](const asio::error_code& error) {
        if (!error)
            retry();
    });
}

void FileTrades::finishAtStop(std::function<void(const std::string& summary)> done)
{
    retry();
    // retry may have re-armed the timer through retryLater; cancelling here stops any later try.
    m_retry.cancel();
    std::string summary = std::to_string(m_journal.appended()) + " trades journaled in this run";
    if (const std::size_t held = m_held.size(); held > 0)
        summary += "; " + std::to_string(held) + " reports not journaled, written to standard error";
    // Lines about records that could not be made durable do not go out.
    if (m_syncOwed)
        m_console.discardStaged();
    done(summary);
}

void FileTrades::retryLater()
{
    (void)m_backOff.failed(BackOff::Clock::now());
    m_retry.expires_after(m_backOff.delay());
    m_retry.async_wait([this](const asio::error_code& error) {
        if (!error)
            retry();
    });
}

void FileTrades::retry()
{
    if (!m_waiting)
        return;
    if (m_reopenOwed) {
        if (m_journal.reopen())
            return retryLater();
        m_reopenOwed = false;
        m_console.line(utcTimestamp(std::chrono::system_clock::now()) + " - journal: reopened " + m_journal.path());
    }
    const std::size_t held = m_held.size();
    // Each report is released only after its append succeeds, so a failure leaves the unwritten
    // ones in order for the next try.
    while (!m_held.empty()) {
        if (m_journal.tryAppend(m_held.oldest().record))
            return retryLater();
        m_console.line(m_held.oldest().consoleLine);
        m_held.release();
    }
    if (m_journal.trySync())
        return retryLater();
    m_syncOwed = false;
    m_waiting = false;
    m_backOff.succeeded();
    m_retry.cancel();
    // held counts only what this call wrote: with 5 held, a try that writes 2 and fails, then one
    // that writes 3 and syncs, reports 3.
    m_log->event("-",
        "journal: written again; " + std::to_string(held)
            + " reports held were journaled, accepting connections again");
    if (m_hooks.resumed)
        m_hooks.resumed();
    m_console.flush();
}

} // namespace talvenor::orderserver
