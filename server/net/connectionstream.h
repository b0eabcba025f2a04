#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <memory>
#include <variant>

namespace talvenor::orderserver {

/// \brief The bytes of one connection: plain TCP, or TLS over TCP. What reads and writes through it
/// does not know which.
///
/// Reads and writes never wait (the socket is non-blocking); waiting is for the TCP socket under
/// either, which is ready exactly when a read could take more, since a TLS read that returns
/// would_block has used every byte the engine held.
class ConnectionStream {
public:
    using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

    explicit ConnectionStream(asio::ip::tcp::socket socket);
    /// \param tls held for the connection's life, so that a renewal leaves it as it began
    ConnectionStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls);

    [[nodiscard]] bool isTls() const { return m_tls != nullptr; }
    /// The TCP socket under the stream: for waits, for the peer's state and for closing.
    [[nodiscard]] asio::ip::tcp::socket& socket();

    /// \brief The server's side of the TLS handshake; nothing to do for plain TCP.
    /// \return the reason it failed, or none
    asio::awaitable<asio::error_code> handshake();

    std::size_t readSome(asio::mutable_buffer buffer, asio::error_code& error);
    std::size_t writeSome(asio::const_buffer buffer, asio::error_code& error);

private:
    // Declared first: the TLS stream's engine refers to the context until it is destroyed.
    std::shared_ptr<asio::ssl::context> m_tls;
    std::variant<asio::ip::tcp::socket, TlsStream> m_stream;
};

} // namespace talvenor::orderserver
