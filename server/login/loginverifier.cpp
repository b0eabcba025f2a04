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

asio::awaitable<LoginCheck> checkOnWorker(std::shared_ptr<const AccountSource> accounts, LogonFields fields)
{
    // Lowering may be refused (a container's policy); the check still runs.
    thread_local const bool lowered = lowerThisThreadsPriority();
    (void)lowered;
    co_return accounts->checkLogin(fields.userId, fields.password);
}

} // namespace

LoginVerifier::LoginVerifier(std::shared_ptr<const AccountSource> accounts, std::size_t workers, std::size_t maxWaiting)
    : m_accounts(std::move(accounts)), m_workers(workers), m_maxWaiting(maxWaiting), m_pool(workers)
{
}

asio::awaitable<std::optional<LoginCheck>> LoginVerifier::check(
    std::string address, LogonFields fields, ServerClock::time_point notBefore, bool known)
{
    std::size_t& waitingOfKind = m_waitingCount[known ? 1 : 0];
    if (waitingOfKind >= m_maxWaiting)
        co_return LoginCheck{LoginResult::Busy, std::nullopt, {}};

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

    // The throttle's wait may have let others fill the queue meanwhile.
    if (waitingOfKind >= m_maxWaiting)
        co_return LoginCheck{LoginResult::Busy, std::nullopt, {}};
    bool granted = false;
    AddressQueue& queue = m_waiting[address];
    if (queue.requests.empty())
        queue.known = known;
    queue.requests.push_back({&wait, &granted});
    ++waitingOfKind;
    if (queue.requests.size() == 1 && !m_checking.contains(address))
        turnsOf(queue.known).push_back(address);
    grantTurns();
    if (!granted) {
        wait.expires_at(ServerTimer::time_point::max());
        co_await wait.async_wait(asTuple);
    }
    --waitingOfKind;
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
    while (m_busy < m_workers && (!m_knownNextInTurn.empty() || !m_nextInTurn.empty())) {
        std::deque<std::string>& turns = turnsOf(!m_knownNextInTurn.empty());
        const std::string address = std::move(turns.front());
        turns.pop_front();
        auto found = m_waiting.find(address);
        const Waiting next = found->second.requests.front();
        found->second.requests.pop_front();
        if (found->second.requests.empty())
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
    std::erase_if(found->second.requests, [granted](const Waiting& waiting) { return waiting.granted == granted; });
    if (found->second.requests.empty()) {
        std::erase(turnsOf(found->second.known), address);
        m_waiting.erase(found);
    }
}

void LoginVerifier::finished(const std::string& address)
{
    --m_busy;
    m_checking.erase(address);
    // The address goes to the back of the line, behind every address that waited meanwhile.
    if (const auto found = m_waiting.find(address); found != m_waiting.end())
        turnsOf(found->second.known).push_back(address);
    grantTurns();
}

} // namespace talvenor::orderserver
