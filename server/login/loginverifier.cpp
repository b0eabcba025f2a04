#include "server/login/loginverifier.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

constexpr int workerNiceness = 10;

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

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
    std::string address, LogonFields fields, ServerClock::time_point notBefore)
{
    // A withdrawal cancels the wait under way, which then ends with an error; no wait is begun
    // once the request has been withdrawn, since nothing would end it.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const auto withdrawn = [&state] { return state.cancelled() != asio::cancellation_type::none; };

    ServerTimer wait(co_await asio::this_coro::executor);
    if (notBefore > ServerClock::now()) {
        wait.expires_at(notBefore);
        const auto [error] = co_await wait.async_wait(asTuple);
        if (error || withdrawn())
            co_return std::nullopt;
    }

    bool granted = false;
    std::deque<Waiting>& queue = m_waiting[address];
    queue.push_back({&wait, &granted});
    if (queue.size() == 1 && !m_checking.contains(address))
        m_nextInTurn.push_back(address);
    grantTurns();
    if (!granted) {
        wait.expires_at(ServerTimer::time_point::max());
        co_await wait.async_wait(asTuple);
    }
    if (!granted) {
        withdraw(address, &granted);
        co_return std::nullopt;
    }
    // Granted and withdrawn at the same moment: the turn passes on unused.
    if (withdrawn()) {
        finished(address);
        co_return std::nullopt;
    }

    // The check runs to its end whatever happens meanwhile: the worker is not interrupted, and the
    // coroutine goes on on the I/O thread once it is done.
    const LoginCheck result = co_await asio::co_spawn(m_pool, checkOnWorker(m_accounts, std::move(fields)),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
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

void LoginVerifier::withdraw(const std::string& address, const bool* granted)
{
    auto found = m_waiting.find(address);
    std::erase_if(found->second, [granted](const Waiting& waiting) { return waiting.granted == granted; });
    if (found->second.empty()) {
        m_waiting.erase(found);
        std::erase(m_nextInTurn, address);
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
