#pragma once

#include "server/net/connectionstream.h"
#include "server/net/logonboundary.h"
#include "server/serverclock.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// Who is at the other end of a connection.
struct Peer {
    asio::ip::address address;
    /// The address and port as the console and the journal show them.
    std::string text;
};

/// How long a connection may take.
struct ConnectionTimeouts {
    /// With nothing received for this long, the connection is closed.
    std::chrono::seconds idle{60};
    /// A message begun must be whole within this time; receiving more of it does not extend it.
    std::chrono::seconds message{10};
};

/// \brief What a connection reports to the layer above it, which implements this; the connection
/// knows nothing else of the server.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;

    /// \brief A whole Logon request has arrived.
    /// \return the reply to send, empty for none. When the peer leaves first, the call is
    ///         cancelled (and the request withdrawn); the connection then sends nothing.
    virtual asio::awaitable<std::string> logonRequest(const Peer& peer, std::string request) = 0;
    /// The message that ended with the connection's stream.
    virtual void finalMessage(const Peer& peer, std::string_view bytes) = 0;
    /// Something about the connection for the console: why it was closed.
    virtual void note(const Peer& peer, std::string_view text) = 0;
    /// A connection has taken a turn (see Connection).
    virtual void turnTaken() = 0;
};

/// \brief One peer's connection: gathers its bytes, finds its messages and reports them (ConnectionEvents).
///
/// Over TLS, the handshake comes first and must be over within the message timeout from the
/// accept, however its bytes trickle in; one that fails closes the connection with its reason.
///
/// A Logon request is answered as soon as it is whole (LogonBoundary); anything else is one
/// message that ends with the stream. A turn of the connection is one read of what has arrived
/// (64 KiB at most) and the message it completes; then the connection lets every other ready
/// connection have its turn, so a peer that sends without pause delays nobody else.
///
/// Bounds: more than maxBuffered bytes without a whole message, a message not finished within
/// the message timeout (however its bytes trickle in), nothing received for the idle timeout, or
/// a Login reply the peer does not take, each close the connection. While a Logon request is being
/// answered (a throttled address waits up to a minute, a busy worker pool a little) nothing more is
/// read and neither timeout runs; the idle time starts again from the answer. A peer that closes or
/// resets the connection before its answer gets none: the request is withdrawn, and one whose
/// password check has not started costs no check. What the peer sent behind it is still read.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    static constexpr std::size_t maxBuffered = 64 * 1024;

    /// \param readBuffer where reads land before they join the connection's bytes; shared by all
    ///        connections, since one thread reads them all and a read takes what is there at once
    Connection(ConnectionEvents& events, ConnectionStream stream, Peer peer, ConnectionTimeouts timeouts,
        std::span<char> readBuffer);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// \brief Serves the connection until it ends, and closes it.
    asio::awaitable<void> serve();

    [[nodiscard]] const Peer& peer() const { return m_peer; }

    /// \brief Closes the connection from this side and says why on the console; an unfinished
    /// message is dropped.
    void closeFor(std::string_view reason);

    /// \brief For a stopping server: reads what has arrived already and closes. A message the
    /// peer has ended is handled; anything else is dropped.
    void finishAtStop();

private:
    asio::awaitable<void> run();
    /// \return false once the connection has closed
    asio::awaitable<bool> handshake();
    /// \brief Reads once, without waiting, into the buffered bytes.
    /// \return the count of bytes read; 0 with \p error set otherwise
    std::size_t receive(asio::error_code& error);
    /// \brief Answers the whole Logon request buffered.
    /// \return false once the connection has closed
    asio::awaitable<bool> answerLogonRequest();
    /// \brief Returns once the peer has closed or reset the connection, or this side has closed it.
    /// A close behind bytes that wait unread is seen only once they are read; a reset at once.
    asio::awaitable<void> peerLeaves();
    /// What poll(2) finds on the socket now (POLLIN, POLLPRI, POLLRDHUP, POLLERR, POLLHUP).
    [[nodiscard]] short socketState();
    /// Whether \p state says the peer has closed or reset the connection, whatever is still unread.
    [[nodiscard]] static bool peerHasLeft(short state);
    [[nodiscard]] bool sendReply(std::string_view reply);
    void endOfStream();
    void peerFailed(const asio::error_code& error);

    void closeSocket();
    void watchDeadlines(ServerClock::time_point now);
    void deadlineReached();

    ConnectionEvents& m_events;
    ConnectionStream m_stream;
    /// The TCP socket under m_stream.
    asio::ip::tcp::socket& m_socket;
    Peer m_peer;
    ConnectionTimeouts m_timeouts;
    std::span<char> m_readBuffer;
    std::string m_buffered;
    LogonBoundary m_boundary;
    ServerTimer m_deadline;
    bool m_watchingDeadlines = false;
    /// Over TLS, until the handshake is over: nothing is read meanwhile.
    bool m_handshaking;
    ServerClock::time_point m_accepted;
    /// A Logon request is being answered: the server's own delays count against no deadline.
    bool m_answering = false;
    ServerClock::time_point m_lastReceived;
    /// When the first byte of the message now buffered arrived.
    ServerClock::time_point m_messageBegan;
};

} // namespace talvenor::orderserver
