#include "server/login/loginverifier.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

constexpr int workerNiceness = 10;

// A check keeps a core busy for tens of milliseconds. On a machine with few cores the workers would
// take turns with the I/O thread as equals, and every other peer would wait for logins; lowered,
// they take the time the I/O thread leaves.
bool lowerThisThreadsPriority()
{
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), workerNiceness) == 0;
}

asio::awaitable<LoginCheck> checkOnWorker(const Accounts& accounts, LogonFields fields)
{
    // Lowering may be refused (a container's policy); the check still runs.
    thread_local const bool lowered = lowerThisThreadsPriority();
    (void)lowered;
    co_return accounts.checkLogin(fields.userId, fields.password);
}

} // namespace

LoginVerifier::LoginVerifier(const Accounts& accounts, std::size_t workers)
    : m_accounts(accounts), m_workers(workers), m_pool(workers)
{
}

asio::awaitable<std::optional<LoginCheck>> LoginVerifier::check(
    asio::steady_timer& turn, std::string address, LogonFields fields)
{
    bool granted = false;
    std::deque<Waiting>& queue = m_waiting[address];
    queue.push_back({&turn, &granted});
    if (queue.size() == 1 && !m_checking.contains(address))
        m_nextInTurn.push_back(address);
    grantTurns();

    if (!granted) {
        turn.expires_at(asio::steady_timer::time_point::max());
        co_await turn.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    if (!granted) {
        // Given up: the request leaves its address's queue.
        auto found = m_waiting.find(address);
        std::erase_if(found->second, [&granted](const Waiting& waiting) { return waiting.granted == &granted; });
        if (found->second.empty()) {
            m_waiting.erase(found);
            std::erase(m_nextInTurn, address);
        }
        co_return std::nullopt;
    }

    // The coroutine goes on on the I/O thread once the worker is done.
    const LoginCheck result
        = co_await asio::co_spawn(m_pool, checkOnWorker(m_accounts, std::move(fields)), asio::use_awaitable);
    finished(address);
    co_return result;
}

void LoginVerifier::grantTurns()
{
    while (m_busy < m_workers && !m_nextInTurn.empty()) {
        const std::string address = std::move(m_nextInTurn.front());
        m_nextInTurn.pop_front();
        auto found = m_waiting.find(address);
        const Waiting next = found->second.front();
        found->second.pop_front();
        if (found->second.empty())
            m_waiting.erase(found);
        m_checking.insert(address);
        ++m_busy;
        *next.granted = true;
        next.turn->cancel();
    }
}

void LoginVerifier::finished(const std::string& address)
{
    --m_busy;
    m_checking.erase(address);
    // The address goes to the back of the line, behind every address that waited meanwhile.
    if (m_waiting.contains(address))
        m_nextInTurn.push_back(address);
    grantTurns();
}

} // namespace talvenor::orderserver
