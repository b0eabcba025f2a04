#include "server/orderserver.h"

#include "server/console/console.h"
#include "server/console/timestamp.h"
#include "server/journal/journal.h"
#include "server/journal/journalrecord.h"
#include "server/net/connection.h"
#include "server/net/endpointtext.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <exception>
#include <utility>
#include <vector>

namespace talvenor::orderserver {

namespace {

// Long enough for a terminal or a pipe that is read to take the last lines; a reader that has
// stopped must not keep a stopping server alive.
constexpr auto consolePatienceAtStop = std::chrono::seconds(2);

// How long console lines may wait for the journal to be made durable under a steady load.
constexpr auto longestPass = std::chrono::milliseconds(10);

} // namespace

OrderServer::OrderServer(asio::io_context& context, MessageHandler handler, Journal& journal, Console& console,
    ConnectionTimeouts timeouts, ConnectionLimits limits)
    : m_context(context), m_handler(std::move(handler)), m_verifier(m_handler.accounts()), m_journal(journal),
      m_console(console), m_timeouts(timeouts), m_limits(limits), m_listener(context),
      m_readBuffer(new char[readBufferSize])
{
}

OrderServer::~OrderServer() = default;

void OrderServer::start()
{
    m_listener.start([this](asio::ip::tcp::socket socket,
                         const asio::ip::tcp::endpoint& peer) { accepted(std::move(socket), peer); },
        [this](std::string_view text) { logServerLine(text); });
}

void OrderServer::accepted(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer)
{
    ++m_turns;
    if (m_stopping) {
        Connection(*this, std::move(socket), endpointText(peer), peer.address()).finishAtStop();
        return;
    }
    switch (m_limits.admit(peer.address())) {
    case ConnectionLimits::Verdict::Admitted:
        break;
    case ConnectionLimits::Verdict::OverallLimitReached:
        return refuse(
            socket, peer, "connection limit reached (" + std::to_string(m_limits.maxConnections()) + " connections)");
    case ConnectionLimits::Verdict::PeerLimitReached:
        return refuse(socket, peer,
            std::to_string(m_limits.maxConnectionsPerPeer()) + " connections from this address are open already");
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket), endpointText(peer), peer.address());
    m_connections.insert(connection.get());
    asio::co_spawn(m_context, Connection::serve(std::move(connection)), [](const std::exception_ptr& failure) {
        if (failure)
            std::rethrow_exception(failure);
    });
}

void OrderServer::refuse(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& peer, const std::string& why)
{
    asio::error_code ignored;
    socket.close(ignored);
    if (m_limits.noteRefusal(peer.address(), std::chrono::steady_clock::now()))
        logLine(utcTimestamp(std::chrono::system_clock::now()), endpointText(peer),
            "closed at once: " + why + "; more from this address within a minute are closed without a line");
}

asio::awaitable<std::string> OrderServer::answerLogon(Connection& connection, std::string request)
{
    auto parsed = MessageHandler::parseLogon(request);
    if (auto* ignored = std::get_if<Outcome>(&parsed)) {
        log(connection, ignored->logText);
        co_return std::string();
    }
    const std::string address = connection.address().to_string();
    if (!co_await connection.waitUntil(m_throttle.answerAt(address, std::chrono::steady_clock::now())))
        co_return std::string();
    std::string userId = std::get<LogonFields>(parsed).userId;
    const std::optional<LoginCheck> check
        = co_await m_verifier.check(connection.logonWait(), address, std::get<LogonFields>(std::move(parsed)));
    // A check that ends after the stop answers nobody: its connection was closed for the stop.
    if (!check || m_stopping)
        co_return std::string();
    if (check->result == LoginResult::Accepted)
        m_throttle.recordSuccess(address);
    else if (m_throttle.recordFailure(address, std::chrono::steady_clock::now()))
        log(connection, LoginThrottle::startedText(address));
    Outcome outcome = MessageHandler::loginOutcome(userId, *check);
    log(connection, outcome.logText);
    co_return std::move(outcome.reply);
}

void OrderServer::finalMessage(const Connection& connection, std::string_view bytes)
{
    const std::string receivedAt = utcTimestamp(std::chrono::system_clock::now());
    const Outcome outcome = m_handler.finalMessage(bytes);
    if (outcome.trade) {
        try {
            m_journal.append(journalRecord(receivedAt, connection.peer(), *outcome.trade));
        } catch (const JournalError& error) {
            fail(error);
            return;
        }
    }
    logLine(receivedAt, connection.peer(), outcome.logText);
}

void OrderServer::connectionEnded(Connection& connection)
{
    if (m_connections.erase(&connection) != 0)
        m_limits.release(connection.address());
}

void OrderServer::log(const Connection& connection, std::string_view text)
{
    logLine(utcTimestamp(std::chrono::system_clock::now()), connection.peer(), text);
}

void OrderServer::logServerLine(std::string_view text)
{
    logLine(utcTimestamp(std::chrono::system_clock::now()), "-", text);
}

void OrderServer::logLine(std::string_view time, std::string_view peer, std::string_view text)
{
    std::string line;
    line.reserve(time.size() + peer.size() + text.size() + 2);
    line += time;
    line += ' ';
    line += peer;
    line += ' ';
    line += text;
    m_console.line(line);
    scheduleEndOfPass();
}

void OrderServer::scheduleEndOfPass()
{
    if (std::exchange(m_endOfPassScheduled, true))
        return;
    m_passBegan = std::chrono::steady_clock::now();
    m_turnsAtLastLook = m_turns;
    asio::post(m_context, [this] { endPassWhenQuiet(); });
}

void OrderServer::endPassWhenQuiet()
{
    // The pass goes on while connections are still taking turns (each turn leads to the next
    // through the event loop), for a little while at most: one durable sync and one console write
    // then cover everything they did.
    if (m_turns != m_turnsAtLastLook && std::chrono::steady_clock::now() - m_passBegan < longestPass) {
        m_turnsAtLastLook = m_turns;
        asio::post(m_context, [this] { endPassWhenQuiet(); });
        return;
    }
    endOfPass();
}

void OrderServer::endOfPass()
{
    m_endOfPassScheduled = false;
    try {
        m_journal.sync();
    } catch (const JournalError& error) {
        fail(error);
        return;
    }
    m_console.flush();
}

void OrderServer::stop(std::string_view why)
{
    if (std::exchange(m_stopping, true))
        return;
    // A peer that has sent its report and closed counts on it being kept, whether or not the
    // server had got round to reading it: what has arrived is read now.
    m_listener.acceptWaiting([this](asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
        accepted(std::move(socket), peer);
    });
    m_listener.close();
    const std::vector<Connection*> open(m_connections.begin(), m_connections.end());
    for (Connection* connection : open)
        connection->finishAtStop();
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
    endOfPass();
    m_console.finish(consolePatienceAtStop);
    if (m_stopped)
        m_stopped();
}

void OrderServer::fail(const std::exception& error)
{
    if (m_failure)
        return;
    m_failure = error.what();
    m_stopping = true;
    m_listener.close();
    const std::vector<Connection*> open(m_connections.begin(), m_connections.end());
    for (Connection* connection : open)
        connection->closeFor("closed: the server is stopping");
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
