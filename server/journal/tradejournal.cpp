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

std::string secondsText(std::chrono::milliseconds delay)
{
    const auto tenths = delay.count() / 100;
    return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + " s";
}

} // namespace

TradeJournal::TradeJournal(asio::io_context& context, const MessageHandler& handler, Journal& journal, Console& console,
    TradeJournalHooks hooks)
    : m_context(context), m_handler(handler), m_journal(journal), m_console(console), m_hooks(std::move(hooks)),
      m_retry(context)
{
}

void TradeJournal::finalMessage(std::string_view peer, std::string_view address, std::string_view bytes)
{
    const auto now = std::chrono::system_clock::now();
    const std::string receivedAt = utcTimestamp(now);
    Outcome outcome = m_handler.finalMessage(bytes);
    if (!outcome.trade) {
        event(peer, outcome.logText);
        return;
    }
    const ReceivedTrade& trade = *outcome.trade;
    if (m_hooks.refusal) {
        if (std::optional<std::string> refused = m_hooks.refusal(trade, address)) {
            event(peer, *refused);
            return;
        }
    }
    if (m_repeats.seenBefore(trade.username, trade.clientOrderId, now))
        event(peer, RepeatedOrderIds::noteText(trade.username, trade.clientOrderId));
    std::string line = receivedAt + ' ' + std::string(peer) + ' ' + outcome.logText;
    keep({journalRecord(receivedAt, peer, trade), std::move(line)});
    scheduleEndOfPass();
}

void TradeJournal::keep(HeldReport report)
{
    if (!m_waiting) {
        if (std::optional<JournalFailure> failed = m_journal.tryAppend(report.record)) {
            m_held.hold(std::move(report));
            waitForJournal(*failed);
        } else {
            m_console.line(report.consoleLine);
        }
        return;
    }
    m_held.hold(std::move(report));
    if (m_held.full() && m_hooks.full)
        m_hooks.full();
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

void TradeJournal::endPass()
{
    m_endOfPassScheduled = false;
    if (!m_waiting) {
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

void TradeJournal::reopen()
{
    if (m_waiting) {
        m_reopenOwed = true;
        return;
    }
    if (std::optional<JournalFailure> failed = m_journal.reopen()) {
        m_reopenOwed = true;
        waitForJournal(*failed);
        return;
    }
    event("-", "journal: reopened " + m_journal.path());
}

void TradeJournal::waitForJournal(const JournalFailure& failure)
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
    event("-",
        "journal: " + failure.text + "; " + std::to_string(m_held.size())
            + " reports held in memory, new connections refused, trying again in " + secondsText(m_backOff.delay()));
    if (!m_syncOwed)
        m_console.flush();
    m_retry.expires_after(m_backOff.delay());
    m_retry.async_wait([this](const asio::error_code& error) {
        if (!error)
            retry();
    });
}

void TradeJournal::finishAtStop()
{
    retry();
    m_retry.cancel();
}

void TradeJournal::retryLater()
{
    (void)m_backOff.failed(BackOff::Clock::now());
    m_retry.expires_after(m_backOff.delay());
    m_retry.async_wait([this](const asio::error_code& error) {
        if (!error)
            retry();
    });
}

void TradeJournal::retry()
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
    event("-",
        "journal: written again; " + std::to_string(held)
            + " reports held were journaled, accepting connections again");
    if (m_hooks.resumed)
        m_hooks.resumed();
    m_console.flush();
}

} // namespace talvenor::orderserver
