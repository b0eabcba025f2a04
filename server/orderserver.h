#pragma once

#include "server/journal/tradejournal.h"
#include "server/login/logons.h"
#include "server/messages/messagehandler.h"
#include "server/net/admission.h"
#include "server/net/connection.h"
#include "server/net/connectionlimits.h"
#include "server/net/listener.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

class Console;
class Journal;
class JournalError;

/// \brief The order server: accepts connections, answers Logon requests and journals Trade reports.
///
/// Everything runs on one thread, in one event loop; a connection costs no thread, and each
/// takes bounded turns (Connection). This class ties the layers together and stops them: the
/// listener hands what it accepts to Admission, which serves each connection; a connection reports
/// what it reads here (ConnectionEvents), and a Logon request goes on to Logons, a message ended
/// by its stream to TradeJournal.
class OrderServer final : private ConnectionEvents {
public:
    /// \param tls the certificate and key connections handshake with; null for plain TCP
    OrderServer(asio::io_context& context, MessageHandler handler, Journal& journal, Console& console,
        ConnectionTimeouts timeouts, ConnectionLimits limits, ServerTls* tls = nullptr);
    OrderServer(const OrderServer&) = delete;
    OrderServer& operator=(const OrderServer&) = delete;

    /// \throws std::system_error when the address cannot be listened on
    void listen(const asio::ip::tcp::endpoint& endpoint) { m_listener.listen(endpoint); }
    [[nodiscard]] asio::ip::tcp::endpoint localEndpoint() const { return m_listener.localEndpoint(); }
    /// Starts accepting connections.
    void start();
    /// \brief Reads the TLS certificate and key again (SIGHUP): connections open keep what they
    /// began with, new ones get what was read; when that fails, everything stays as it was. The
    /// console says which.
    void reloadTls();

    /// \brief Stops accepting and closes every connection, leaving the journal complete and
    /// durable. A message whose peer had ended it before the stop is still handled: a Trade report
    /// whose connection has closed is journaled.
    void stop(std::string_view why);
    /// \param stopped called once the server has stopped, by stop() or because the journal failed
    void whenStopped(std::function<void()> stopped) { m_stopped = std::move(stopped); }
    /// Why the server had to stop, when the journal could not be written.
    [[nodiscard]] const std::optional<std::string>& failure() const { return m_failure; }

private:
    asio::awaitable<std::string> logonRequest(const Peer& peer, std::string request) override;
    void finalMessage(const Peer& peer, std::string_view bytes) override;
    void note(const Peer& peer, std::string_view text) override;
    void turnTaken() override;

    void finishStopping(const std::string& why);
    /// Stops the server at once when the journal fails: no trade may be taken that cannot be kept.
    void fail(const JournalError& error);

    asio::io_context& m_context;
    MessageHandler m_handler;
    Journal& m_journal;
    Console& m_console;
    TradeJournal m_trades;
    Logons m_logons;
    ServerTls* m_tls;
    Admission m_admission;
    Listener m_listener;
    std::function<void()> m_stopped;
    std::optional<std::string> m_failure;
    bool m_stopping = false;
};

} // namespace talvenor::orderserver
