#pragma once

#include "server/console/eventlog.h"
#include "server/journal/tradestore.h"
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
class MessageHandler;

/// What TradeJournal asks of the server around it.
struct TradeJournalHooks {
    /// Why a valid Trade report may not be journaled (its user has not logged in from its
    /// address), for the console; nothing when it may. Empty: every valid report may.
    std::function<std::optional<std::string>(const ReceivedTrade& trade, std::string_view address)> refusal;
    /// The store's: pausing and resuming the listener, a full hold.
    TradeStoreHooks store;
};

/// \brief Trade reports to the TradeStore (the journal file or the trades table), and the end of
/// each pass of the event loop, when the store makes durable what the pass kept before the
/// console shows it.
///
/// A valid Trade report goes to the store as soon as its connection has ended it. Every console
/// line of the server is written through here (EventLog) and staged; the pass ends once the
/// connections are quiet, or after a few milliseconds of steady load, so that one sync or one
/// transaction covers every report of the pass.
class TradeJournal : public EventLog {
public:
    TradeJournal(asio::io_context& context, const MessageHandler& handler, TradeStore& store, Console& console,
        TradeJournalHooks hooks);

    /// \brief Handles the message that ended with a connection's stream: a valid Trade report is
    /// kept, anything else logged with the reason.
    /// \param address the peer's IP address, as logins record it
    void finalMessage(std::string_view peer, std::string_view address, std::string_view bytes);

    void event(std::string_view peer, std::string_view text) override;

    /// Counts a turn a connection has taken; the pass goes on while there are such turns.
    void turnTaken() { ++m_turns; }
    /// Ends the pass now: the store makes what it kept durable and the console's lines go out.
    void endPass();

    /// Opens the journal's file again (SIGHUP, after a rotation).
    void reopen() { m_store.reopen(); }
    /// At the stop: see TradeStore::finishAtStop().
    void finishAtStop(std::function<void(const std::string& summary)> done) { m_store.finishAtStop(std::move(done)); }

private:
    void scheduleEndOfPass();
    void endPassWhenQuiet();

    asio::io_context& m_context;
    const MessageHandler& m_handler;
    TradeStore& m_store;
    Console& m_console;
    TradeJournalHooks m_hooks;
    RepeatedOrderIds m_repeats;
    bool m_endOfPassScheduled = false;
    ServerClock::time_point m_passBegan;
    std::uint64_t m_turns = 0;
    std::uint64_t m_turnsAtLastLook = 0;
};

} // namespace talvenor::orderserver
