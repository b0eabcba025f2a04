#pragma once

#include "server/login/accountsource.h"
#include "server/messages/messagehandler.h"
#include "server/serverclock.h"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace talvenor::orderserver {

/// \brief Checks logins on a few worker threads, so that the I/O thread never waits for a hash;
/// the one place where a Logon request waits for its answer.
///
/// A check takes tens of milliseconds and 64 MiB, so there are few workers, and they are shared
/// fairly by peer address: each address queues its requests, at most one of them is checked at
/// a time, and addresses with requests waiting take turns. A peer that sends logins without
/// pause, on as many connections as it may, holds one worker at most while any other address
/// waits; anyone else waits for one check at most before a worker is free for them.
///
/// Bounded against floods: at most maxWaiting requests wait from addresses that have never
/// logged in, and as many again from addresses that have (known addresses); beyond, a request is
/// answered at once as LoginResult::Busy. Known addresses take their turns ahead of the others,
/// so that a flood from addresses never seen keeps no trader waiting for more than the checks
/// under way. Use it from the I/O thread only.
class LoginVerifier {
public:
    static constexpr std::size_t defaultWorkers = 2;

    /// Requests waiting at most, from known addresses and as many again from the others.
    static constexpr std::size_t defaultMaxWaiting = 64;

    explicit LoginVerifier(std::shared_ptr<const AccountSource> accounts, std::size_t workers = defaultWorkers,
        std::size_t maxWaiting = defaultMaxWaiting);
    LoginVerifier(const LoginVerifier&) = delete;
    LoginVerifier& operator=(const LoginVerifier&) = delete;

    /// \brief Checks from now on against \p accounts; checks under way end against the accounts
    /// they began with.
    void replaceAccounts(std::shared_ptr<const AccountSource> accounts) { m_accounts = std::move(accounts); }

    /// \brief Checks \p fields for a peer at \p address: not before \p notBefore (the throttle's
    /// time for the answer), and once it is the address's turn; \p known addresses first.
    ///
    /// Cancelling the call (the peer has gone) withdraws the request: waiting, it leaves the queue
    /// and costs no check; once its check has begun, the check ends as it would have.
    /// \return the check (LoginResult::Busy when too many wait), or nothing when the request was
    ///         withdrawn before its check began
    asio::awaitable<std::optional<LoginCheck>> check(
        std::string address, LogonFields fields, ServerClock::time_point notBefore, bool known);

private:
    struct Waiting {
        ServerTimer* turn;
        bool* granted;
    };

    /// The addresses of one kind (known or not) that wait for their turn, in its order.
    std::deque<std::string>& turnsOf(bool known) { return known ? m_knownNextInTurn : m_nextInTurn; }
    /// Gives free workers to the addresses next in turn.
    void grantTurns();
    /// Takes a request that has not had its turn out of its address's queue.
    void withdraw(const std::string& address, const bool* granted);
    void finished(const std::string& address);

    std::shared_ptr<const AccountSource> m_accounts;
    std::size_t m_workers;
    std::size_t m_maxWaiting;
    /// Requests waiting for their turn, from addresses not known [0] and known [1].
    std::size_t m_waitingCount[2] = {0, 0};
    std::size_t m_busy = 0;
    asio::thread_pool m_pool;
    struct AddressQueue {
        std::deque<Waiting> requests;
        bool known = false;
    };
    /// Requests not yet begun, by address; an address is here while it has any.
    std::unordered_map<std::string, AddressQueue> m_waiting;
    /// Addresses with requests waiting and none being checked, in the order of their turns: known
    /// addresses, then the others.
    std::deque<std::string> m_knownNextInTurn;
    std::deque<std::string> m_nextInTurn;
    /// Addresses with a request being checked.
    std::unordered_set<std::string> m_checking;
};

} // namespace talvenor::orderserver
