#include "server/journal/tradejournal.h"

#include "server/console/console.h"
#include "server/messages/messagehandler.h"

#include <asio/post.hpp>

#include <chrono>
#include <utility>

namespace talvenor::orderserver {

namespace {

// How long console lines may wait for the store to make a pass durable under a steady load.
constexpr auto longestPass = std::chrono::milliseconds(10);

} // namespace

TradeJournal::TradeJournal(asio::io_context& context, const MessageHandler& handler, TradeStore& store,
    Console& console, TradeJournalHooks hooks)
    : m_context(context), m_handler(handler), m_store(store), m_console(console), m_hooks(std::move(hooks))
{
    m_store.attach(*this, m_hooks.store);
}

void TradeJournal::finalMessage(std::string_view peer, std::string_view address, std::string_view bytes)
{
    const auto now = std::chrono::system_clock::now();
    std::string receivedAt = utcTimestamp(now);
    Outcome outcome = m_handler.finalMessage(bytes);
    if (!outcome.trade) {
        event(peer, outcome.logText);
        return;
    }
    ReceivedTrade& trade = *outcome.trade;
    if (m_hooks.refusal) {
        if (std::optional<std::string> refused = m_hooks.refusal(trade, address)) {
            event(peer, *refused);
            return;
        }
    }
    if (m_repeats.seenBefore(trade.username, trade.clientOrderId, now))
        event(peer, RepeatedOrderIds::noteText(trade.username, trade.clientOrderId));
    std::string line = receivedAt + ' ' + std::string(peer) + ' ' + outcome.logText;
    m_store.keep({std::move(receivedAt), std::string(peer), std::move(trade), std::move(line)});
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
    // through the event loop), for a little while at most: one durable sync or one transaction
    // and one console write then cover everything they did.
    if (m_turns != m_turnsAtLastLook && ServerClock::now() - m_passBegan < longestPass) {
        m_turnsAtLastLook = m_turns;
        asio::post(m_context, [this] { endPassWhenQuiet(); });
        return;
    }
    endPass();
}

void TradeJournal::endPass()
{
    m_endOfPassScheduled = false;
    m_store.endPass();
}

} // namespace talvenor::orderserver
