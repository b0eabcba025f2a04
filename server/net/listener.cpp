#include "server/net/listener.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>

namespace talvenor::orderserver {

namespace {

// A burst of peers can connect faster than the server accepts; once the queue is full the kernel
// drops their SYNs, and each drop costs a peer a second. The kernel caps this at somaxconn.
constexpr int listenBacklog = 4096;
constexpr auto acceptRetryDelay = std::chrono::seconds(1);

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Asio reports system errors in a category of its own, which std::errc does not match.
bool isSystemError(const std::error_code& error, int number)
{
    return error.category() == asio::error::get_system_category() && error.value() == number;
}

// Failures that accepting again at once would only meet again: the process or the system is out
// of descriptors or memory until some connections have closed.
bool lacksResources(const asio::error_code& error)
{
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space
        || error == asio::error::no_memory || isSystemError(error, ENFILE);
}

// Every connection needs its peer's text; the library's own goes through sprintf.
void appendNumber(std::string& out, unsigned number)
{
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, end);
}

} // namespace

Listener::Listener(asio::io_context& context) : m_acceptor(context), m_retry(context) { }

void Listener::listen(const asio::ip::tcp::endpoint& endpoint)
{
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(listenBacklog);
    m_endpoint = m_acceptor.local_endpoint();
}

asio::ip::tcp::endpoint Listener::localEndpoint() const
{
    return m_acceptor.local_endpoint();
}

void Listener::start(Accepted accepted, Log log)
{
    m_accepted = std::move(accepted);
    m_log = std::move(log);
    spawnAcceptLoop();
}

void Listener::spawnAcceptLoop()
{
    asio::co_spawn(m_acceptor.get_executor(), acceptLoop(++m_generation), [](const std::exception_ptr& failure) {
        if (failure)
            std::rethrow_exception(failure);
    });
}

void Listener::pause()
{
    // Connections waiting in the backlog would be reset with the socket, and what their peers
    // sent lost: they are taken first.
    acceptWaiting(m_accepted);
    close();
}

void Listener::resume()
{
    if (m_acceptor.is_open())
        return;
    listen(m_endpoint);
    spawnAcceptLoop();
}

asio::awaitable<void> Listener::acceptLoop(std::uint64_t generation)
{
    while (m_acceptor.is_open() && generation == m_generation) {
        asio::ip::tcp::endpoint peer;
        auto [error, socket] = co_await m_acceptor.async_accept(peer, asTuple);
        if (!error) {
            m_accepted(std::move(socket), peer);
        } else if (lacksResources(error) && m_acceptor.is_open()) {
            m_log("cannot accept connections: " + error.message() + "; trying again in 1 s");
            m_retry.expires_after(acceptRetryDelay);
            co_await m_retry.async_wait(asTuple);
        }
    }
}

void Listener::acceptWaiting(const Accepted& accepted)
{
    if (!m_acceptor.is_open())
        return;
    // No more than the backlog (and one, as the kernel counts) can have been waiting when the stop
    // came; peers that go on connecting meanwhile must not keep the stop from ending.
    asio::error_code error;
    m_acceptor.non_blocking(true, error);
    for (int taken = 0; !error && taken <= listenBacklog; ++taken) {
        asio::ip::tcp::endpoint peer;
        asio::ip::tcp::socket socket = m_acceptor.accept(peer, error);
        if (!error)
            accepted(std::move(socket), peer);
    }
}

void Listener::close()
{
    asio::error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
}

std::string endpointText(const asio::ip::tcp::endpoint& endpoint)
{
    const asio::ip::address address = endpoint.address();
    std::string text;
    if (address.is_v4()) {
        const std::array<unsigned char, 4> bytes = address.to_v4().to_bytes();
        text.reserve(21);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0)
                text += '.';
            appendNumber(text, bytes[i]);
        }
    } else {
        text = '[' + address.to_string() + ']';
    }
    text += ':';
    appendNumber(text, endpoint.port());
    return text;
}

std::string listenFailureText(const std::error_code& error)
{
    if (error == asio::error::address_in_use)
        return "The bound address is already in use";
    if (error == asio::error::access_denied)
        return "The address is protected";
    if (isSystemError(error, EADDRNOTAVAIL))
        return "The address is not available";
    return error.message();
}

} // namespace talvenor::orderserver
