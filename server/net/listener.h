#pragma once

#include "server/serverclock.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// \brief The listening socket: accepts connections and hands each one over.
///
/// One connection is accepted per turn of the event loop, so that a burst of peers connecting
/// takes its turns with the peers already connected.
class Listener {
public:
    using Accepted = std::function<void(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer)>;
    using Log = std::function<void(std::string_view text)>;

    explicit Listener(asio::io_context& context);

    /// \throws std::system_error when the address cannot be listened on
    void listen(const asio::ip::tcp::endpoint& endpoint);
    [[nodiscard]] asio::ip::tcp::endpoint localEndpoint() const;

    /// \brief Accepts connections until close(), handing each to \p accepted; trouble with
    /// accepting goes to \p log.
    void start(Accepted accepted, Log log);
    /// \brief Accepts, without waiting, the connections that are waiting to be accepted, and
    /// hands each to \p accepted; as many as the backlog holds at most, however fast more come.
    void acceptWaiting(const Accepted& accepted);
    /// Accepts no more; a connection accepted already is still handed over.
    void close();
    /// \brief Closes the listening socket for a while, so that peers cannot connect; those
    /// waiting to be accepted are accepted first.
    void pause();
    /// \brief Listens again where it listened before pause(), and accepts as start() did.
    /// \throws std::system_error when the address cannot be listened on again
    void resume();

private:
    /// Accepts until the socket closes or a later loop has begun (\p generation is then old).
    asio::awaitable<void> acceptLoop(std::uint64_t generation);
    void spawnAcceptLoop();

    asio::ip::tcp::acceptor m_acceptor;
    ServerTimer m_retry;
    Accepted m_accepted;
    Log m_log;
    asio::ip::tcp::endpoint m_endpoint;
    std::uint64_t m_generation = 0;
};

/// \brief An address and port as the console and the journal show them: "127.0.0.1:40312", or
/// "[::1]:40312" for IPv6.
[[nodiscard]] std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

/// \brief Why an address cannot be listened on, in the words the README's troubleshooting uses.
[[nodiscard]] std::string listenFailureText(const std::error_code& error);

} // namespace talvenor::orderserver
