#include "server/journal/tradejournal.h"

#include "server/console/console.h"
#include "server/journal/journal.h"
#include "server/messages/messagehandler.h"

#include <asio/post.hpp>

#include <chrono>
#include <utility>

namespace talvenor::orderserver {

namespace {

// How long console lines may wait for the journal to be made durable under a steady load.
constexpr auto longestPass = std::chrono::milliseconds(10);

} // namespace

TradeJournal::TradeJournal(asio::io_context& context, const MessageHandler& handler, Journal& journal, Console& console,
    std::function<void(const JournalError&)> failed)
    : m_context(context), m_handler(handler), m_journal(journal), m_console(console), m_failed(std::move(failed))
{
}

void TradeJournal::finalMessage(std::string_view peer, std::string_view bytes)
{
    const std::string receivedAt = utcTimestamp(std::chrono::system_clock::now());
    const Outcome outcome = m_handler.finalMessage(bytes);
    if (outcome.trade) {
        try {
            m_journal.append(journalRecord(receivedAt, peer, *outcome.trade));
        } catch (const JournalError& error) {
            m_failed(error);
            return;
        }
    }
    m_console.eventLine(receivedAt, peer, outcome.logText);
    scheduleEndOfPass();
}

void TradeJournal::event(std::string_view peer, std::string_view text)
{
    m_console.eventLine(utcTimestamp(std::chrono::system_clock::now()), peer, text);
    scheduleEndOfPass();
}

void TradeJournal::scheduleEndOfPass()
{
    if (std::exchange(m_endOfPassScheduled, true))
        return;
    m_passBegan = ServerClock::now();
    m_turnsAtLastLook = m_turns;
    asio::post(m_context, [this] { endPassWhenQuiet(); });
}

void TradeJournal::endPassWhenQuiet()
{
    // The pass goes on while connections are still taking turns (each turn leads to the next
    // through the event loop), for a little while at most: one durable sync and one console write
    // then cover everything they did.
    if (m_turns != m_turnsAtLastLook && ServerClock::now() - m_passBegan < longestPass) {
        m_turnsAtLastLook = m_turns;
        asio::post(m_context, [this] { endPassWhenQuiet(); });
        return;
    }
    endPass();
}

bool TradeJournal::endPass()
{
    m_endOfPassScheduled = false;
    try {
        m_journal.sync();
    } catch (const JournalError& error) {
        m_failed(error);
        return false;
    }
    m_console.flush();
    return true;
}

} // namespace talvenor::orderserver
