/*
 * Wraps a plain or TLS socket in one variant, so callers can read, write and handshake without
 * knowing which; the TCP socket underneath is used for waits and closing.
 */
#include "server/net/connectionstream.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

namespace talvenor::orderserver {

ConnectionStream::ConnectionStream(asio::ip::tcp::socket socket)
    : m_stream(std::in_place_type<asio::ip::tcp::socket>, std::move(socket))
{
}

// *m_tls can be used here because m_tls is initialized before m_stream.
ConnectionStream::ConnectionStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls)
    : m_tls(std::move(tls)), m_stream(std::in_place_type<TlsStream>, std::move(socket), *m_tls)
{
}

asio::ip::tcp::socket& ConnectionStream::socket()
{
    if (auto* tls = std::get_if<TlsStream>(&m_stream))
        return tls->next_layer();
    return std::get<asio::ip::tcp::socket>(m_stream);
}

asio::awaitable<asio::error_code> ConnectionStream::handshake()
{
    auto* tls = std::get_if<TlsStream>(&m_stream);
    if (!tls)
        co_return asio::error_code();
    // as_tuple hands the failure back as a value instead of throwing it out of the coroutine.
    const auto [error]
        = co_await tls->async_handshake(TlsStream::server, asio::experimental::as_tuple(asio::use_awaitable));
    co_return error;
}

std::size_t ConnectionStream::readSome(asio::mutable_buffer buffer, asio::error_code& error)
{
    // std::visit calls read_some on whichever stream the variant holds; failures come back in
    // error rather than as exceptions.
    return std::visit([&](auto& stream) { return stream.read_some(buffer, error); }, m_stream);
}

std::size_t ConnectionStream::writeSome(asio::const_buffer buffer, asio::error_code& error)
{
    return std::visit([&](auto& stream) { return stream.write_some(buffer, error); }, m_stream);
}

} // namespace talvenor::orderserver
