#include "server/login/logons.h"

#include "server/messages/messagehandler.h"

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace talvenor::orderserver {

namespace {

// A login that was not checked (too many waited, the accounts could not be read) tells nothing
// about the password, and must not slow down the trader's next try.
bool countsAsFailure(LoginResult result)
{
    return result != LoginResult::Busy && result != LoginResult::Unavailable;
}

} // namespace

Logons::Logons(std::shared_ptr<const AccountSource> accounts, EventLog& log, LoginRecord* logins, std::size_t workers)
    : m_log(log), m_logins(logins), m_verifier(std::move(accounts), workers)
{
}

asio::awaitable<std::string> Logons::answer(std::string peer, asio::ip::address address, std::string request)
{
    auto parsed = MessageHandler::parseLogon(request);
    if (auto* ignored = std::get_if<Outcome>(&parsed)) {
        m_log.event(peer, ignored->logText);
        co_return std::string();
    }
    const std::string addressText = address.to_string();
    std::string userId = std::get<LogonFields>(parsed).userId;
    const bool known = m_logins != nullptr && m_logins->knowsAddress(addressText);
    const std::optional<LoginCheck> check = co_await m_verifier.check(addressText,
        std::get<LogonFields>(std::move(parsed)), m_throttle.answerAt(addressText, ServerClock::now()), known);
    // A check that ends after the stop answers nobody: its connection was closed for the stop.
    if (!check || m_stopped)
        co_return std::string();
    if (check->result == LoginResult::Accepted) {
        m_throttle.recordSuccess(addressText);
        if (m_logins != nullptr) {
            if (std::optional<std::string> notRecorded
                = m_logins->recordSuccess(userId, addressText, std::chrono::system_clock::now()))
                m_log.event(peer, *notRecorded);
        }
    } else if (countsAsFailure(check->result) && m_throttle.recordFailure(addressText, ServerClock::now())) {
        m_log.event(peer, LoginThrottle::startedText(addressText));
    }
    Outcome outcome = MessageHandler::loginOutcome(userId, *check);
    m_log.event(peer, outcome.logText);
    co_return std::move(outcome.reply);
}

} // namespace talvenor::orderserver
