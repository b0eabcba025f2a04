#pragma once

#include "server/net/connection.h"
#include "server/net/connectionlimits.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <string_view>
#include <unordered_set>

namespace talvenor::orderserver {

/// \brief Lets accepted connections in, within the limits on connections, and keeps track of those
/// open until they end.
class Admission {
public:
    static constexpr std::size_t readBufferSize = 64 * 1024;

    /// \param events where every connection reports, and where refusals are noted
    Admission(
        asio::io_context& context, ConnectionEvents& events, ConnectionTimeouts timeouts, ConnectionLimits limits);
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    /// \brief Serves a connection just accepted; one beyond a limit is closed at once, and noted
    /// once a minute per address. After finishAtStop(), it reads what has arrived and closes.
    void accepted(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& endpoint);

    /// \brief For a stopping server: every open connection reads what has arrived and closes, and so
    /// does every connection accepted from now on.
    void finishAtStop();
    /// Closes every open connection, saying why.
    void closeAll(std::string_view reason);

private:
    asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    void refuse(asio::ip::tcp::socket& socket, const Peer& peer, const std::string& why);

    asio::io_context& m_context;
    ConnectionEvents& m_events;
    ConnectionTimeouts m_timeouts;
    ConnectionLimits m_limits;
    std::unordered_set<Connection*> m_open;
    std::unique_ptr<char[]> m_readBuffer;
    bool m_stopping = false;
};

} // namespace talvenor::orderserver
