#include "server/net/connection.h"

#include "server/net/tlshandshakefailure.h"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>
#include <variant>

#include <poll.h>
#include <sys/socket.h>

namespace talvenor::orderserver {

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string seconds(std::chrono::seconds duration)
{
    return std::to_string(duration.count()) + " s";
}

} // namespace

Connection::Connection(ConnectionEvents& events, ConnectionStream stream, Peer peer, ConnectionTimeouts timeouts,
    std::span<char> readBuffer)
    : m_events(events), m_stream(std::move(stream)), m_socket(m_stream.socket()), m_peer(std::move(peer)),
      m_timeouts(timeouts), m_readBuffer(readBuffer), m_deadline(m_socket.get_executor()),
      m_handshaking(m_stream.isTls()), m_accepted(ServerClock::now()), m_lastReceived(m_accepted)
{
}

asio::awaitable<void> Connection::serve()
{
    co_await run();
    m_deadline.cancel();
    closeSocket();
}

asio::awaitable<void> Connection::run()
{
    // Reads take what has arrived and never wait; waiting is for the event loop.
    asio::error_code error;
    m_socket.non_blocking(true, error);
    if (error || !co_await handshake())
        co_return;

    const auto executor = m_socket.get_executor();
    while (m_socket.is_open()) {
        m_events.turnTaken();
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
                watchDeadlines(ServerClock::now());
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

asio::awaitable<bool> Connection::handshake()
{
    if (!m_handshaking)
        co_return true;
    m_watchingDeadlines = true;
    watchDeadlines(m_accepted);
    const asio::error_code error = co_await m_stream.handshake();
    m_handshaking = false;
    // Closed meanwhile: the deadline or a stopping server has said why.
    if (!m_socket.is_open())
        co_return false;
    if (error) {
        closeFor("closed: " + tlsHandshakeFailureText(error));
        co_return false;
    }
    m_lastReceived = ServerClock::now();
    co_return true;
}

std::size_t Connection::receive(asio::error_code& error)
{
    // Never more than one byte over the limit, whatever a peer sends.
    const std::size_t room = std::min(m_readBuffer.size(), maxBuffered + 1 - m_buffered.size());
    const std::size_t received = m_stream.readSome(asio::buffer(m_readBuffer.data(), room), error);
    if (received > 0) {
        m_lastReceived = ServerClock::now();
        if (m_buffered.empty())
            m_messageBegan = m_lastReceived;
        m_buffered.append(m_readBuffer.data(), received);
    }
    return received;
}

asio::awaitable<bool> Connection::answerLogonRequest()
{
    using namespace asio::experimental::awaitable_operators;

    m_boundary.reset();
    // The request leaves the buffer: nothing more is read until it is answered, and the message
    // timeout does not run meanwhile.
    m_answering = true;
    std::string request = std::exchange(m_buffered, {});
    // A peer that is gone already is not asked about at all; one that leaves while its request
    // waits withdraws it.
    std::variant<std::string, std::monostate> answer{std::in_place_index<1>};
    if (!peerHasLeft(socketState()))
        answer = co_await (m_events.logonRequest(m_peer, std::move(request)) || peerLeaves());
    m_answering = false;
    m_lastReceived = ServerClock::now();
    if (!m_socket.is_open())
        co_return false;
    if (answer.index() == 1) {
        // What the peer sent before it left is still read, and ends as any stream does.
        m_events.note(m_peer, "Logon request not answered: the peer had closed the connection");
        co_return true;
    }
    co_return sendReply(std::get<0>(answer));
}

asio::awaitable<void> Connection::peerLeaves()
{
    for (;;) {
        const short state = socketState();
        if (!m_socket.is_open() || peerHasLeft(state))
            co_return;
        // Urgent data means nothing here, and would end every wait at once until taken.
        if ((state & POLLPRI) != 0) {
            char urgent = 0;
            (void)::recv(m_socket.native_handle(), &urgent, 1, MSG_OOB | MSG_DONTWAIT);
            continue;
        }
        // Asio arms the socket anew for each wait, and bytes left unread would end a wait for more
        // at once, again and again: with bytes waiting, only a reset or a hang-up ends the wait.
        const auto awaited
            = (state & POLLIN) != 0 ? asio::ip::tcp::socket::wait_error : asio::ip::tcp::socket::wait_read;
        const auto [error] = co_await m_socket.async_wait(awaited, asTuple);
        // Cancelled: the answer came first, or this side closed the connection.
        if (error)
            co_return;
    }
}

short Connection::socketState()
{
    pollfd state{m_socket.native_handle(), POLLIN | POLLPRI | POLLRDHUP, 0};
    return ::poll(&state, 1, 0) > 0 ? state.revents : 0;
}

bool Connection::peerHasLeft(short state)
{
    // POLLRDHUP tells a close even behind unread bytes; a reset shows as POLLERR and POLLHUP.
    return (state & (POLLRDHUP | POLLERR | POLLHUP)) != 0;
}

bool Connection::sendReply(std::string_view reply)
{
    if (reply.empty())
        return true;
    // A reply is tiny next to the socket's send buffer: one that does not fit at once goes to a
    // peer that reads nothing.
    asio::error_code error;
    const std::size_t sent = m_stream.writeSome(asio::buffer(reply.data(), reply.size()), error);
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
        m_events.finalMessage(m_peer, std::exchange(m_buffered, {}));
}

void Connection::peerFailed(const asio::error_code& error)
{
    // An aborted stream may have lost its tail on the way: whatever is buffered is not a message.
    // Over TLS, a stream ended without TLS's own close may have been cut short by anyone on the path.
    if (m_buffered.empty())
        return;
    closeFor(error == asio::ssl::error::stream_truncated
            ? std::string("closed: the peer ended TLS without closing it; its unfinished message was dropped")
            : "closed: " + error.message() + "; its unfinished message was dropped");
}

void Connection::closeFor(std::string_view reason)
{
    if (!m_socket.is_open())
        return;
    closeSocket();
    m_buffered.clear();
    m_events.note(m_peer, reason);
}

void Connection::finishAtStop()
{
    if (!m_socket.is_open())
        return;
    // Nothing can have been sent over a TLS connection whose handshake is not over.
    if (m_handshaking)
        return closeFor("closed: the server is stopping");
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
    // Closing ends every wait on the socket, for more bytes or for the peer to leave.
    asio::error_code ignored;
    m_socket.close(ignored);
}

void Connection::watchDeadlines(ServerClock::time_point now)
{
    // The next look is due at the earliest deadline; and no later than one message timeout from
    // now, since a message that begins after this moment can be late no earlier than that.
    auto due = std::min(m_lastReceived + m_timeouts.idle, now + m_timeouts.message);
    if (m_handshaking)
        due = m_accepted + m_timeouts.message;
    else if (m_answering)
        due = now + m_timeouts.message;
    else if (!m_buffered.empty())
        due = std::min(due, m_messageBegan + m_timeouts.message);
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
    const auto now = ServerClock::now();
    if (m_handshaking && now >= m_accepted + m_timeouts.message)
        return closeFor("closed: TLS handshake not finished within " + seconds(m_timeouts.message));
    if (m_answering || m_handshaking)
        return watchDeadlines(now);
    if (!m_buffered.empty() && now >= m_messageBegan + m_timeouts.message)
        return closeFor("closed: message not finished within " + seconds(m_timeouts.message) + "; it was dropped");
    if (now >= m_lastReceived + m_timeouts.idle)
        return closeFor("closed: idle for " + seconds(m_timeouts.idle));
    watchDeadlines(now);
}

} // namespace talvenor::orderserver
