#pragma once

#include "server/console/eventlog.h"
#include "server/journal/backoff.h"
#include "server/journal/heldreports.h"
#include "server/messages/repeatedorderids.h"
#include "server/messages/tradereportcheck.h"
#include "server/serverclock.h"

#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

class Console;
class Journal;
struct JournalFailure;
class MessageHandler;

/// What TradeJournal asks of the server around it.
struct TradeJournalHooks {
    /// Why a valid Trade report may not be journaled (its user has not logged in from its
    /// address), for the console; nothing when it may. Empty: every valid report may.
    std::function<std::optional<std::string>(const ReceivedTrade& trade, std::string_view address)> refusal;
    /// The journal cannot be written: accept no connections, so that traders see it at once.
    std::function<void()> paused;
    /// The journal is written again: accept connections again.
    std::function<void()> resumed;
    /// As many reports are held as the bound allows: stop.
    std::function<void()> full;
};

/// \brief Trade reports to the journal, and the end of each pass of the event loop, when the
/// journal is made durable before the console shows what it holds.
///
/// A valid Trade report is appended to the journal as soon as its connection has ended it. Every
/// console line of the server is written through here (EventLog) and staged; at the end of the
/// pass (once the connections are quiet, or after a few milliseconds of steady load) the journal
/// is made durable (when asked for) and only then are the lines written, so a trade shown on the
/// console is already in the journal. One sync then covers every record of the pass.
///
/// When the journal cannot be written or made durable (a full disk, a failing one), reports are
/// held in memory (HeldReports), oldest first, the hooks pause the server's listener, and the
/// journal is tried again with a back-off (BackOff); once it takes the held reports and a sync,
/// the server goes on by itself. Console lines of records not yet durable stay staged meanwhile.
class TradeJournal : public EventLog {
public:
    TradeJournal(asio::io_context& context, const MessageHandler& handler, Journal& journal, Console& console,
        TradeJournalHooks hooks);

    /// \brief Handles the message that ended with a connection's stream: a valid Trade report is
    /// journaled (or held), anything else logged with the reason.
    /// \param address the peer's IP address, as logins record it
    void finalMessage(std::string_view peer, std::string_view address, std::string_view bytes);

    void event(std::string_view peer, std::string_view text) override;

    /// Counts a turn a connection has taken; the pass goes on while there are such turns.
    void turnTaken() { ++m_turns; }
    /// Ends the pass now: makes the journal durable and writes the console's lines.
    void endPass();

    /// \brief Opens the journal's file again (SIGHUP, after a rotation); when it cannot be, reports
    /// are held and the reopening tried again as for a failed write.
    void reopen();
    /// At the stop: one more try, at once, to write what is held; then no more tries.
    void finishAtStop();

    /// Reports received and not yet in the journal.
    [[nodiscard]] const HeldReports& held() const { return m_held; }
    /// Whether console lines wait for a sync that has not yet succeeded.
    [[nodiscard]] bool syncOwed() const { return m_syncOwed; }

private:
    void scheduleEndOfPass();
    void endPassWhenQuiet();
    /// Writes a report to the journal, or holds it while the journal cannot be written.
    void keep(HeldReport report);
    /// The journal failed: hold reports, pause, say so and try again later.
    void waitForJournal(const JournalFailure& failure);
    /// Tries the journal again: reopening, the held reports, then a sync.
    void retry();
    void retryLater();

    asio::io_context& m_context;
    const MessageHandler& m_handler;
    Journal& m_journal;
    Console& m_console;
    TradeJournalHooks m_hooks;
    RepeatedOrderIds m_repeats;
    HeldReports m_held;
    BackOff m_backOff;
    ServerTimer m_retry;
    /// The journal is being waited for: reports are held, the listener paused.
    bool m_waiting = false;
    bool m_reopenOwed = false;
    bool m_syncOwed = false;
    bool m_endOfPassScheduled = false;
    ServerClock::time_point m_passBegan;
    std::uint64_t m_turns = 0;
    std::uint64_t m_turnsAtLastLook = 0;
};

} // namespace talvenor::orderserver
