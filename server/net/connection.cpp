#include "server/net/connection.h"

#include "server/orderserver.h"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace talvenor::orderserver {

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string seconds(std::chrono::seconds duration)
{
    return std::to_string(duration.count()) + " s";
}

} // namespace

Connection::Connection(OrderServer& server, asio::ip::tcp::socket socket, std::string peer, asio::ip::address address)
    : m_server(server), m_socket(std::move(socket)), m_peer(std::move(peer)), m_address(address),
      m_deadline(m_socket.get_executor()), m_logonWait(m_socket.get_executor()),
      m_lastReceived(std::chrono::steady_clock::now())
{
}

asio::awaitable<void> Connection::serve(std::shared_ptr<Connection> connection)
{
    co_await connection->run();
    connection->m_deadline.cancel();
    connection->closeSocket();
    connection->m_server.connectionEnded(*connection);
}

asio::awaitable<void> Connection::run()
{
    // Reads take what has arrived and never wait; waiting is for the event loop.
    asio::error_code error;
    m_socket.non_blocking(true, error);
    if (error)
        co_return;

    const auto executor = m_socket.get_executor();
    while (m_socket.is_open()) {
        m_server.turnTaken();
        receive(error);
        if (!error) {
            if (m_buffered.size() > maxBuffered) {
                closeFor("closed: more than 64 KiB without a whole message");
                co_return;
            }
            if (m_boundary.complete(m_buffered) && !co_await answerLogonRequest())
                co_return;
            // The turn is over: every other connection that is ready goes first.
            co_await asio::post(executor, asio::use_awaitable);
        } else if (error == asio::error::would_block) {
            // Most connections (a Trade report and its close, already there when accepted) never
            // wait, and never need their deadlines watched.
            if (!std::exchange(m_watchingDeadlines, true))
                watchDeadlines(std::chrono::steady_clock::now());
            // A connection closed meanwhile ends the wait and the loop.
            co_await m_socket.async_wait(asio::ip::tcp::socket::wait_read, asTuple);
        } else if (error == asio::error::eof) {
            endOfStream();
            co_return;
        } else {
            peerFailed(error);
            co_return;
        }
    }
}

std::size_t Connection::receive(asio::error_code& error)
{
    // Never more than one byte over the limit, whatever a peer sends.
    const std::span<char> buffer = m_server.readBuffer();
    const std::size_t room = std::min(buffer.size(), maxBuffered + 1 - m_buffered.size());
    const std::size_t received = m_socket.read_some(asio::buffer(buffer.data(), room), error);
    if (received > 0) {
        m_lastReceived = std::chrono::steady_clock::now();
        if (m_buffered.empty())
            m_messageBegan = m_lastReceived;
        m_buffered.append(buffer.data(), received);
    }
    return received;
}

asio::awaitable<bool> Connection::answerLogonRequest()
{
    m_boundary.reset();
    // The request leaves the buffer: nothing more is read until it is answered, and the message
    // timeout does not run meanwhile.
    m_answering = true;
    const std::string reply = co_await m_server.answerLogon(*this, std::exchange(m_buffered, {}));
    m_answering = false;
    m_lastReceived = std::chrono::steady_clock::now();
    co_return m_socket.is_open() && sendReply(reply);
}

asio::awaitable<bool> Connection::waitUntil(std::chrono::steady_clock::time_point time)
{
    if (time > std::chrono::steady_clock::now() && m_socket.is_open()) {
        m_logonWait.expires_at(time);
        co_await m_logonWait.async_wait(asTuple);
    }
    co_return m_socket.is_open();
}

bool Connection::sendReply(std::string_view reply)
{
    if (reply.empty())
        return true;
    // A reply is tiny next to the socket's send buffer: one that does not fit at once goes to a
    // peer that reads nothing.
    asio::error_code error;
    const std::size_t sent = m_socket.send(asio::buffer(reply.data(), reply.size()), 0, error);
    if (sent == reply.size())
        return true;
    closeFor(error && error != asio::error::would_block
            ? "closed: cannot send the Login reply: " + error.message()
            : std::string("closed: the peer does not take its Login replies"));
    return false;
}

void Connection::endOfStream()
{
    if (!m_buffered.empty())
        m_server.finalMessage(*this, std::exchange(m_buffered, {}));
}

void Connection::peerFailed(const asio::error_code& error)
{
    // An aborted stream may have lost its tail on the way: whatever is buffered is not a message.
    if (!m_buffered.empty())
        closeFor("closed: " + error.message() + "; its unfinished message was dropped");
}

void Connection::closeFor(std::string_view reason)
{
    if (!m_socket.is_open())
        return;
    closeSocket();
    m_buffered.clear();
    m_server.log(*this, reason);
}

void Connection::finishAtStop()
{
    if (!m_socket.is_open())
        return;
    asio::error_code error;
    m_socket.non_blocking(true, error);
    while (!error && m_buffered.size() <= maxBuffered)
        receive(error);
    if (error == asio::error::eof) {
        endOfStream();
        closeSocket();
        return;
    }
    closeFor("closed: the server is stopping");
}

void Connection::closeSocket()
{
    asio::error_code ignored;
    m_socket.close(ignored);
    m_logonWait.cancel();
}

void Connection::watchDeadlines(std::chrono::steady_clock::time_point now)
{
    // The next look is due at the earliest deadline; and no later than one message timeout from
    // now, since a message that begins after this moment can be late no earlier than that.
    const ConnectionTimeouts& timeouts = m_server.timeouts();
    auto due = std::min(m_lastReceived + timeouts.idle, now + timeouts.message);
    if (m_answering)
        due = now + timeouts.message;
    else if (!m_buffered.empty())
        due = std::min(due, m_messageBegan + timeouts.message);
    m_deadline.expires_at(due);
    m_deadline.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error)
            self->deadlineReached();
    });
}

void Connection::deadlineReached()
{
    if (!m_socket.is_open())
        return;
    const ConnectionTimeouts& timeouts = m_server.timeouts();
    const auto now = std::chrono::steady_clock::now();
    if (m_answering)
        return watchDeadlines(now);
    if (!m_buffered.empty() && now >= m_messageBegan + timeouts.message)
        return closeFor("closed: message not finished within " + seconds(timeouts.message) + "; it was dropped");
    if (now >= m_lastReceived + timeouts.idle)
        return closeFor("closed: idle for " + seconds(timeouts.idle));
    watchDeadlines(now);
}

} // namespace talvenor::orderserver
