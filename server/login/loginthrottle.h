#pragma once

#include "server/serverclock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace talvenor::orderserver {

/// \brief Slows down password guessing, per peer IP address, without holding any other peer.
///
/// After failuresBeforeDelay failed logins in a row from one address, the answer to each further
/// Logon request from it waits firstDelay, doubling with each further failure up to longestDelay.
/// Answers to one address are spaced by that delay, so that guesses sent on many connections at
/// once wait in turn. A successful login, or forgetAfter without a failure, forgets the address.
///
/// Only addresses with failures are kept, at most a given number: when full, the address whose
/// last failure is oldest is forgotten, so that many addresses cannot grow it without bound.
/// The clock is an input; use one object from one thread.
class LoginThrottle {
public:
    using Clock = ServerClock;

    static constexpr std::uint32_t failuresBeforeDelay = 5;
    static constexpr std::chrono::seconds firstDelay{1};
    static constexpr std::chrono::seconds longestDelay{60};
    static constexpr std::chrono::minutes forgetAfter{15};
    /// About 10 MB of addresses at most.
    static constexpr std::size_t defaultCapacity = 65536;

    explicit LoginThrottle(std::size_t capacity = defaultCapacity);

    /// \brief When to send the answer to a Logon request from \p address that arrived at \p now:
    /// \p now itself unless the address is throttled. Reserves that time for the answer.
    [[nodiscard]] Clock::time_point answerAt(std::string_view address, Clock::time_point now);

    /// \brief Counts a refused login.
    /// \return true when this failure starts throttling the address, once until it is forgotten
    bool recordFailure(std::string_view address, Clock::time_point now);

    /// Forgets the failures of \p address.
    void recordSuccess(std::string_view address);

    /// Addresses with failures remembered.
    [[nodiscard]] std::size_t size() const { return m_byAddress.size(); }

    /// \brief The console line for an address that starts being throttled.
    [[nodiscard]] static std::string startedText(std::string_view address);

private:
    struct Failures {
        std::string address;
        std::uint32_t count = 0;
        Clock::time_point last;
        /// The latest answer time given out to this address.
        Clock::time_point lastAnswerAt;
    };
    /// Oldest last failure first.
    using FailureList = std::list<Failures>;

    /// Forgets the addresses without a failure for forgetAfter.
    void forgetOld(Clock::time_point now);

    std::size_t m_capacity;
    FailureList m_failures;
    /// Keys view the addresses in m_failures, whose elements never move.
    std::unordered_map<std::string_view, FailureList::iterator> m_byAddress;
};

} // namespace talvenor::orderserver
