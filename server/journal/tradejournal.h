#pragma once

#include "server/console/eventlog.h"
#include "server/serverclock.h"

#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

namespace talvenor::orderserver {

class Console;
class Journal;
class JournalError;
class MessageHandler;

/// \brief Trade reports to the journal, and the end of each pass of the event loop, when the
/// journal is made durable before the console shows what it holds.
///
/// A valid Trade report is appended to the journal as soon as its connection has ended it. Every
/// console line of the server is written through here (EventLog) and staged; at the end of the
/// pass (once the connections are quiet, or after a few milliseconds of steady load) the journal
/// is made durable (when asked for) and only then are the lines written, so a trade shown on the
/// console is already in the journal. One sync then covers every record of the pass.
class TradeJournal : public EventLog {
public:
    /// \param failed called when the journal cannot be written or made durable; nothing is shown
    ///        of the pass that failed
    TradeJournal(asio::io_context& context, const MessageHandler& handler, Journal& journal, Console& console,
        std::function<void(const JournalError&)> failed);

    /// \brief Handles the message that ended with a connection's stream: a valid Trade report is
    /// journaled, anything else logged with the reason.
    void finalMessage(std::string_view peer, std::string_view bytes);

    void event(std::string_view peer, std::string_view text) override;

    /// Counts a turn a connection has taken; the pass goes on while there are such turns.
    void turnTaken() { ++m_turns; }
    /// \brief Ends the pass now: makes the journal durable and writes the console's lines.
    /// \return false when the journal failed (and the failure was reported)
    bool endPass();

private:
    void scheduleEndOfPass();
    void endPassWhenQuiet();

    asio::io_context& m_context;
    const MessageHandler& m_handler;
    Journal& m_journal;
    Console& m_console;
    std::function<void(const JournalError&)> m_failed;
    bool m_endOfPassScheduled = false;
    ServerClock::time_point m_passBegan;
    std::uint64_t m_turns = 0;
    std::uint64_t m_turnsAtLastLook = 0;
};

} // namespace talvenor::orderserver
