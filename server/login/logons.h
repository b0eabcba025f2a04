#pragma once

#include "server/console/eventlog.h"
#include "server/login/accountsource.h"
#include "server/login/loginrecord.h"
#include "server/login/loginthrottle.h"
#include "server/login/loginverifier.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace talvenor::orderserver {

/// \brief Answers whole Logon requests: reads the user id and password, has the password checked
/// when the throttle lets the peer's address be answered and a worker is free (LoginVerifier), and
/// turns the check into the Login reply and a console line. An accepted login goes to the record
/// of logins, when there is one, and its address is then checked ahead of addresses never seen.
class Logons {
public:
    /// \param logins where successful logins are kept; null for none
    Logons(std::shared_ptr<const AccountSource> accounts, EventLog& log, LoginRecord* logins,
        std::size_t workers = LoginVerifier::defaultWorkers);

    /// \brief The reply to a whole Logon request, empty when nothing is answered.
    ///
    /// Cancelling the call withdraws the request (its peer has gone): before its check begins it
    /// costs no check and counts neither as a failure nor as a success; a check under way ends,
    /// counts and is logged, and its reply is sent nowhere.
    asio::awaitable<std::string> answer(std::string peer, asio::ip::address address, std::string request);

    /// Checks later logins against \p accounts (the accounts file read again).
    void replaceAccounts(std::shared_ptr<const AccountSource> accounts)
    {
        m_verifier.replaceAccounts(std::move(accounts));
    }

    /// Answers nothing from now on, and logs nothing: the server is stopping.
    void stop() { m_stopped = true; }

private:
    EventLog& m_log;
    LoginRecord* m_logins;
    LoginThrottle m_throttle;
    LoginVerifier m_verifier;
    bool m_stopped = false;
};

} // namespace talvenor::orderserver
