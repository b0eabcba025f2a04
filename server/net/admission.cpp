/*
 * Admits accepted sockets as Connection objects and refuses those over the limits. Each admitted
 * connection is recorded as a raw pointer in m_open until its serve coroutine ends; the pointer is
 * then dropped and the connection's limit slot is released. Every connection is given the same
 * read buffer, which is owned here. Stopping sets a flag that each later accept checks, and makes
 * one pass over the open connections.
 */
#include "server/net/admission.h"

#include "server/net/listener.h"

#include <asio/co_spawn.hpp>

#include <exception>
#include <vector>

namespace talvenor::orderserver {

Admission::Admission(
    asio::io_context& context, ConnectionEvents& events, ConnectionTimeouts timeouts, ConnectionLimits limits)
    : m_context(context), m_events(events), m_timeouts(timeouts), m_limits(limits),
      m_readBuffer(new char[readBufferSize])
{
}

void Admission::accepted(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& endpoint)
{
    m_events.turnTaken();
    Peer peer{endpoint.address(), endpointText(endpoint)};
    const std::span<char> readBuffer(m_readBuffer.get(), readBufferSize);
    if (m_stopping) {
        // During a stop, a temporary Connection reads what has arrived and closes; it is neither
        // checked against the limits nor recorded in m_open.
        Connection(m_events, std::move(socket), std::move(peer), m_timeouts, readBuffer).finishAtStop();
        return;
    }
    switch (m_limits.admit(peer.address)) {
    case ConnectionLimits::Verdict::Admitted:
        break;
    case ConnectionLimits::Verdict::OverallLimitReached:
        return refuse(
            socket, peer, "connection limit reached (" + std::to_string(m_limits.maxConnections()) + " connections)");
    case ConnectionLimits::Verdict::PeerLimitReached:
        return refuse(socket, peer,
            std::to_string(m_limits.maxConnectionsPerPeer()) + " connections from this address are open already");
    }
    auto connection
        = std::make_shared<Connection>(m_events, std::move(socket), std::move(peer), m_timeouts, readBuffer);
    m_open.insert(connection.get());
    // The shared_ptr moves into the coroutine and keeps the connection alive until serve returns.
    // A failure escaping the coroutine is rethrown from the completion handler.
    asio::co_spawn(m_context, serve(std::move(connection)), [](const std::exception_ptr& failure) {
        if (failure)
            std::rethrow_exception(failure);
    });
}

asio::awaitable<void> Admission::serve(std::shared_ptr<Connection> connection)
{
    co_await connection->serve();
    m_open.erase(connection.get());
    m_limits.release(connection->peer().address);
}

void Admission::refuse(asio::ip::tcp::socket& socket, const Peer& peer, const std::string& why)
{
    asio::error_code ignored;
    socket.close(ignored);
    // The line is written only when noteRefusal returns true, so further refusals from the same
    // address stay silent; the note says this holds for a minute.
    if (m_limits.noteRefusal(peer.address, ServerClock::now()))
        m_events.note(
            peer, "closed at once: " + why + "; more from this address within a minute are closed without a line");
}

void Admission::finishAtStop()
{
    m_stopping = true;
    // A copy is walked, so the loop does not rely on m_open staying unchanged while each
    // connection is told to finish.
    const std::vector<Connection*> open(m_open.begin(), m_open.end());
    for (Connection* connection : open)
        connection->finishAtStop();
}

void Admission::closeAll(std::string_view reason)
{
    const std::vector<Connection*> open(m_open.begin(), m_open.end());
    for (Connection* connection : open)
        connection->closeFor(reason);
}

} // namespace talvenor::orderserver
