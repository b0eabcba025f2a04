#pragma once

#include "server/net/logonboundary.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

class OrderServer;

/// \brief One peer's connection: gathers its bytes, finds its messages and hands them to the server.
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
/// read and neither timeout runs; the idle time starts again from the answer.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    static constexpr std::size_t maxBuffered = 64 * 1024;

    /// \param peer the peer's address and port as the console shows them
    Connection(OrderServer& server, asio::ip::tcp::socket socket, std::string peer, asio::ip::address address);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// \brief Serves \p connection until it ends, then tells the server.
    static asio::awaitable<void> serve(std::shared_ptr<Connection> connection);

    [[nodiscard]] const std::string& peer() const { return m_peer; }
    [[nodiscard]] const asio::ip::address& address() const { return m_address; }

    /// \brief Closes the connection from this side and tells the console why; an unfinished
    /// message is dropped.
    void closeFor(std::string_view reason);

    /// \brief Waits, for the answer to a Logon request, until \p time without holding anyone else.
    /// \return false when the connection closed meanwhile
    asio::awaitable<bool> waitUntil(std::chrono::steady_clock::time_point time);
    /// \brief The timer the answer to a Logon request waits on; cancelled when the connection
    /// closes, which ends the wait.
    [[nodiscard]] asio::steady_timer& logonWait() { return m_logonWait; }
    [[nodiscard]] bool isOpen() const { return m_socket.is_open(); }

    /// \brief For a stopping server: reads what has arrived already and closes. A message the
    /// peer has ended is handled; anything else is dropped.
    void finishAtStop();

private:
    asio::awaitable<void> run();
    /// \brief Reads once, without waiting, into the buffered bytes.
    /// \return the count of bytes read; 0 with \p error set otherwise
    std::size_t receive(asio::error_code& error);
    /// \brief Answers the whole Logon request buffered.
    /// \return false once the connection has closed
    asio::awaitable<bool> answerLogonRequest();
    [[nodiscard]] bool sendReply(std::string_view reply);
    void endOfStream();
    void peerFailed(const asio::error_code& error);

    /// Closes the socket and ends any wait for a Logon request's answer.
    void closeSocket();
    void watchDeadlines(std::chrono::steady_clock::time_point now);
    void deadlineReached();

    OrderServer& m_server;
    asio::ip::tcp::socket m_socket;
    std::string m_peer;
    asio::ip::address m_address;
    std::string m_buffered;
    LogonBoundary m_boundary;
    asio::steady_timer m_deadline;
    asio::steady_timer m_logonWait;
    bool m_watchingDeadlines = false;
    /// A Logon request is being answered: the server's own delays count against no deadline.
    bool m_answering = false;
    std::chrono::steady_clock::time_point m_lastReceived;
    /// When the first byte of the message now buffered arrived.
    std::chrono::steady_clock::time_point m_messageBegan;
};

} // namespace talvenor::orderserver
