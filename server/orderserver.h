#pragma once

#include "server/login/loginthrottle.h"
#include "server/login/loginverifier.h"
#include "server/messages/messagehandler.h"
#include "server/net/connectionlimits.h"
#include "server/net/listener.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace talvenor::orderserver {

class Connection;
class Console;
class Journal;

/// How long a connection may take.
struct ConnectionTimeouts {
    /// With nothing received for this long, the connection is closed.
    std::chrono::seconds idle{60};
    /// A message begun must be whole within this time; receiving more of it does not extend it.
    std::chrono::seconds message{10};
};

/// \brief The order server: accepts connections, answers Logon requests and journals Trade reports.
///
/// Everything runs on one thread, in one event loop; a connection costs no thread, and each
/// takes bounded turns (see Connection). Each valid Trade report is appended to the journal when
/// it arrives; at the end of each pass (once the connections are quiet, or after a few
/// milliseconds of steady load) the journal is made durable (when asked for) and only then are
/// the console lines written, so a trade shown on the console is already in the journal.
/// Passwords are checked on a few worker threads (LoginVerifier), so that no peer waits for
/// another's login, and guessing is slowed down per address (LoginThrottle).
class OrderServer {
public:
    OrderServer(asio::io_context& context, MessageHandler handler, Journal& journal, Console& console,
        ConnectionTimeouts timeouts, ConnectionLimits limits);
    ~OrderServer();
    OrderServer(const OrderServer&) = delete;
    OrderServer& operator=(const OrderServer&) = delete;

    /// \throws std::system_error when the address cannot be listened on
    void listen(const asio::ip::tcp::endpoint& endpoint) { m_listener.listen(endpoint); }
    [[nodiscard]] asio::ip::tcp::endpoint localEndpoint() const { return m_listener.localEndpoint(); }
    /// Starts accepting connections.
    void start();

    /// \brief Stops accepting and closes every connection, leaving the journal complete and
    /// durable. A message whose peer had ended it before the stop is still handled: a Trade report
    /// whose connection has closed is journaled.
    void stop(std::string_view why);
    /// \param stopped called once the server has stopped, by stop() or because the journal failed
    void whenStopped(std::function<void()> stopped) { m_stopped = std::move(stopped); }
    /// Why the server had to stop, when the journal could not be written.
    [[nodiscard]] const std::optional<std::string>& failure() const { return m_failure; }

    /// \name For the connections
    /// @{
    [[nodiscard]] const ConnectionTimeouts& timeouts() const { return m_timeouts; }
    /// \brief Where a connection reads what has arrived; it is shared, since one thread reads
    /// all connections and a read takes what is there without waiting.
    [[nodiscard]] std::span<char> readBuffer() { return {m_readBuffer.get(), readBufferSize}; }
    /// \brief Answers a whole Logon request with the reply to send, empty for none: when the
    /// peer's address is throttled, once its delay is over; the password is checked on a worker.
    [[nodiscard]] asio::awaitable<std::string> answerLogon(Connection& connection, std::string request);
    /// Handles the message that ended with the connection's stream.
    void finalMessage(const Connection& connection, std::string_view bytes);
    /// Writes a console line about a connection.
    void log(const Connection& connection, std::string_view text);
    /// Forgets a connection that has ended.
    void connectionEnded(Connection& connection);
    /// Counts a turn a connection has taken; the pass goes on while there are such turns.
    void turnTaken() { ++m_turns; }
    /// @}

    static constexpr std::size_t readBufferSize = 64 * 1024;

private:
    void accepted(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
    void refuse(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& peer, const std::string& why);
    void finishStopping(const std::string& why);
    void scheduleEndOfPass();
    void endPassWhenQuiet();
    void endOfPass();
    void logServerLine(std::string_view text);
    void logLine(std::string_view time, std::string_view peer, std::string_view text);
    /// Stops the server at once when the journal fails: no trade may be taken that cannot be kept.
    void fail(const std::exception& error);

    asio::io_context& m_context;
    MessageHandler m_handler;
    LoginThrottle m_throttle;
    LoginVerifier m_verifier;
    Journal& m_journal;
    Console& m_console;
    ConnectionTimeouts m_timeouts;
    ConnectionLimits m_limits;
    Listener m_listener;
    std::unordered_set<Connection*> m_connections;
    std::unique_ptr<char[]> m_readBuffer;
    std::function<void()> m_stopped;
    std::optional<std::string> m_failure;
    bool m_endOfPassScheduled = false;
    std::chrono::steady_clock::time_point m_passBegan;
    std::uint64_t m_turns = 0;
    std::uint64_t m_turnsAtLastLook = 0;
    bool m_stopping = false;
};

} // namespace talvenor::orderserver
