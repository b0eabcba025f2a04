#include "server/orderserver.h"

#include "server/console/console.h"
#include "server/journal/journal.h"

#include <asio/post.hpp>

#include <chrono>
#include <utility>

namespace talvenor::orderserver {

namespace {

// Long enough for a terminal or a pipe that is read to take the last lines; a reader that has
// stopped must not keep a stopping server alive.
constexpr auto consolePatienceAtStop = std::chrono::seconds(2);

} // namespace

OrderServer::OrderServer(asio::io_context& context, MessageHandler handler, Journal& journal, Console& console,
    ConnectionTimeouts timeouts, ConnectionLimits limits, ServerTls* tls)
    : m_context(context), m_handler(std::move(handler)), m_journal(journal), m_console(console),
      m_trades(context, m_handler, journal, console, [this](const JournalError& error) { fail(error); }),
      m_logons(m_handler.accounts(), m_trades), m_tls(tls), m_admission(context, *this, timeouts, limits, tls),
      m_listener(context)
{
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
    m_trades.finalMessage(peer.text, bytes);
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
    // A journal that failed while the last reports were read has stopped the server already.
    if (m_failure)
        return;
    m_console.lastLine(utcTimestamp(std::chrono::system_clock::now()) + " - stopped (" + why + "); "
        + std::to_string(m_journal.appended()) + " trades journaled in this run");
    if (!m_trades.endPass())
        return;
    m_console.finish(consolePatienceAtStop);
    if (m_stopped)
        m_stopped();
}

void OrderServer::fail(const JournalError& error)
{
    if (m_failure)
        return;
    m_failure = error.what();
    m_stopping = true;
    m_logons.stop();
    m_listener.close();
    m_admission.closeAll("closed: the server is stopping");
    // Lines about trades go out only once the journal holds them durably; if it cannot be made
    // to, they do not go out.
    try {
        m_journal.sync();
    } catch (const JournalError&) {
        m_console.discardStaged();
    }
    m_console.lastLine(utcTimestamp(std::chrono::system_clock::now()) + " - stopped: " + *m_failure);
    m_console.finish(consolePatienceAtStop);
    if (m_stopped)
        m_stopped();
}

} // namespace talvenor::orderserver
