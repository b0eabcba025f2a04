#include "server/orderserver.h"

#include "server/console/console.h"
#include "server/console/textescaping.h"
#include "server/login/loginrecord.h"

#include <asio/post.hpp>

#include <chrono>
#include <system_error>
#include <utility>

namespace talvenor::orderserver {

namespace {

// Long enough for a terminal or a pipe that is read to take the last lines; a reader that has
// stopped must not keep a stopping server alive.
constexpr auto consolePatienceAtStop = std::chrono::seconds(2);

} // namespace

OrderServer::OrderServer(asio::io_context& context, std::shared_ptr<const AccountSource> accounts, TradeStore& store,
    Console& console, ConnectionTimeouts timeouts, ConnectionLimits limits, LoginRecord* logins, bool tradesNeedLogin,
    ServerTls* tls)
    : m_context(context), m_console(console), m_logins(logins),
      m_trades(context, m_handler, store, console, journalHooks(tradesNeedLogin)),
      m_logons(std::move(accounts), m_trades, logins), m_tls(tls), m_admission(context, *this, timeouts, limits, tls),
      m_listener(context)
{
}

TradeJournalHooks OrderServer::journalHooks(bool tradesNeedLogin)
{
    TradeJournalHooks hooks;
    if (tradesNeedLogin && m_logins != nullptr) {
        hooks.refusal = [this](const ReceivedTrade& trade, std::string_view address) -> std::optional<std::string> {
            if (m_logins->loggedIn(trade.username, address, std::chrono::system_clock::now()))
                return std::nullopt;
            return "Trade report refused: user " + quotedForLog(trade.username) + " has not logged in from "
                + std::string(address) + " within " + std::to_string(m_logins->window().count()) + " s";
        };
    }
    hooks.store.paused = [this] { m_listener.pause(); };
    hooks.store.resumed = [this] {
        if (m_stopping)
            return;
        try {
            m_listener.resume();
        } catch (const std::system_error& error) {
            stop("cannot listen again: " + listenFailureText(error.code()));
        }
    };
    hooks.store.full = [this](const std::string& why) { stop(why); };
    return hooks;
}

void OrderServer::start()
{
    m_listener.start([this](asio::ip::tcp::socket socket,
                         const asio::ip::tcp::endpoint& peer) { m_admission.accepted(std::move(socket), peer); },
        [this](std::string_view text) { m_trades.event("-", text); });
}

void OrderServer::reloadTls()
{
    if (!m_tls || m_stopping)
        return;
    for (const std::string& line : m_tls->reload(std::chrono::system_clock::now()).lines)
        m_trades.event("-", line);
}

asio::awaitable<std::string> OrderServer::logonRequest(const Peer& peer, std::string request)
{
    return m_logons.answer(peer.text, peer.address, std::move(request));
}

void OrderServer::finalMessage(const Peer& peer, std::string_view bytes)
{
    m_trades.finalMessage(peer.text, peer.address.to_string(), bytes);
}

void OrderServer::note(const Peer& peer, std::string_view text)
{
    m_trades.event(peer.text, text);
}

void OrderServer::turnTaken()
{
    m_trades.turnTaken();
}

void OrderServer::stop(std::string_view why)
{
    if (std::exchange(m_stopping, true))
        return;
    m_logons.stop();
    m_admission.finishAtStop();
    // A peer that has sent its report and closed counts on it being kept, whether or not the
    // server had got round to reading it: what has arrived is read now.
    m_listener.acceptWaiting([this](asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
        m_admission.accepted(std::move(socket), peer);
    });
    m_listener.close();
    // A connection accepted just before the stop may be waiting in the event loop to be handed
    // over; it is, before the last line.
    asio::post(m_context, [this, reason = std::string(why)] { finishStopping(reason); });
}

void OrderServer::finishStopping(const std::string& why)
{
    m_trades.finishAtStop([this, why](const std::string& summary) {
        m_console.lastLine(utcTimestamp(std::chrono::system_clock::now()) + " - stopped (" + why + "); " + summary);
        m_trades.endPass();
        m_console.finish(consolePatienceAtStop);
        if (m_stopped)
            m_stopped();
    });
}

} // namespace talvenor::orderserver
