#include "server/login/logons.h"

#include "server/messages/messagehandler.h"

#include <optional>
#include <utility>
#include <variant>

namespace talvenor::orderserver {

Logons::Logons(const Accounts& accounts, EventLog& log, std::size_t workers) : m_log(log), m_verifier(accounts, workers)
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
    const std::optional<LoginCheck> check = co_await m_verifier.check(
        addressText, std::get<LogonFields>(std::move(parsed)), m_throttle.answerAt(addressText, ServerClock::now()));
    // A check that ends after the stop answers nobody: its connection was closed for the stop.
    if (!check || m_stopped)
        co_return std::string();
    if (check->result == LoginResult::Accepted)
        m_throttle.recordSuccess(addressText);
    else if (m_throttle.recordFailure(addressText, ServerClock::now()))
        m_log.event(peer, LoginThrottle::startedText(addressText));
    Outcome outcome = MessageHandler::loginOutcome(userId, *check);
    m_log.event(peer, outcome.logText);
    co_return std::move(outcome.reply);
}

} // namespace talvenor::orderserver
