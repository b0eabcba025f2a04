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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

class Console;
class LoginRecord;

/// \brief The order server: accepts connections, answers Logon requests and journals Trade reports.
///
/// Everything runs on one thread, in one event loop; a connection costs no thread, and each
/// takes bounded turns (Connection). This class ties the layers together and stops them: the
/// listener hands what it accepts to Admission, which serves each connection; a connection reports
/// what it reads here (ConnectionEvents), and a Logon request goes on to Logons, a message ended
/// by its stream to TradeJournal, which hands valid Trade reports to the TradeStore. While the
/// store cannot keep them, the listener is paused.
class OrderServer final : private ConnectionEvents {
public:
    /// \param accounts whom Logon requests are checked against: the accounts file or table
    /// \param logins the record of successful logins; null for none
    /// \param tradesNeedLogin journal a Trade report only when its user logged in from its address
    ///        (within the record's window)
    /// \param tls the certificate and key connections handshake with; null for plain TCP
    /// \param store where valid Trade reports are kept: the journal file or the trades table
    OrderServer(asio::io_context& context, std::shared_ptr<const AccountSource> accounts, TradeStore& store,
        Console& console, ConnectionTimeouts timeouts, ConnectionLimits limits, LoginRecord* logins = nullptr,
        bool tradesNeedLogin = false, ServerTls* tls = nullptr);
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

    /// \brief Stops accepting and closes every connection, leaving the store complete and
    /// durable. A message whose peer had ended it before the stop is still handled: a Trade report
    /// whose connection has closed is kept.
    void stop(std::string_view why);
    /// \param stopped called once the server has stopped
    void whenStopped(std::function<void()> stopped) { m_stopped = std::move(stopped); }
    /// Opens the journal's file again, after a rotation (SIGHUP).
    void reopenJournal() { m_trades.reopen(); }
    /// Checks later logins against \p accounts.
    void replaceAccounts(std::shared_ptr<const AccountSource> accounts)
    {
        m_logons.replaceAccounts(std::move(accounts));
    }
    /// A console line of the server's own.
    void log(std::string_view text) { m_trades.event("-", text); }

private:
    asio::awaitable<std::string> logonRequest(const Peer& peer, std::string request) override;
    void finalMessage(const Peer& peer, std::string_view bytes) override;
    void note(const Peer& peer, std::string_view text) override;
    void turnTaken() override;

    void finishStopping(const std::string& why);
    /// The journal's and the store's hooks: the trade gate, pausing and resuming the listener, a full hold.
    [[nodiscard]] TradeJournalHooks journalHooks(bool tradesNeedLogin);

    asio::io_context& m_context;
    MessageHandler m_handler;
    Console& m_console;
    LoginRecord* m_logins;
    TradeJournal m_trades;
    Logons m_logons;
    ServerTls* m_tls;
    Admission m_admission;
    Listener m_listener;
    std::function<void()> m_stopped;
    bool m_stopping = false;
};

} // namespace talvenor::orderserver
