/*
 * Counts failed logins for each peer address and tells when the answer to the next attempt may be
 * sent. Entries sit in a list, ordered by their last failure, with a map of views into it.
 * recordFailure() adds an entry or moves it to the end, and answerAt() delays once the count
 * reaches failuresBeforeDelay. recordSuccess() drops the entry. forgetOld() and the capacity both
 * drop from the front, the entry whose last failure is oldest.
 */
#include "server/login/loginthrottle.h"

#include <algorithm>

namespace talvenor::orderserver {

namespace {

// One doubling more than this passes longestDelay; counting on would only risk overflow.
constexpr std::uint32_t mostDoublings = 6;

} // namespace

// A capacity of 0 is taken as 1.
LoginThrottle::LoginThrottle(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) { }

LoginThrottle::Clock::time_point LoginThrottle::answerAt(std::string_view address, Clock::time_point now)
{
    forgetOld(now);
    const auto found = m_byAddress.find(address);
    if (found == m_byAddress.end() || found->second->count < failuresBeforeDelay)
        return now;
    Failures& failures = *found->second;
    // The delay doubles with each failure past failuresBeforeDelay. With two failures beyond it,
    // the delay is firstDelay * 4, capped at longestDelay.
    const std::uint32_t doublings = std::min(failures.count - failuresBeforeDelay, mostDoublings);
    const Clock::duration delay = std::min<Clock::duration>(firstDelay * (1U << doublings), longestDelay);
    // Answers queue behind each other: two attempts at the same now are answered after delay and
    // after 2 * delay.
    failures.lastAnswerAt = std::max(now, failures.lastAnswerAt) + delay;
    return failures.lastAnswerAt;
}

bool LoginThrottle::recordFailure(std::string_view address, Clock::time_point now)
{
    forgetOld(now);
    auto found = m_byAddress.find(address);
    if (found == m_byAddress.end()) {
        if (m_byAddress.size() == m_capacity) {
            // The entry whose last failure is oldest makes room for the new address.
            m_byAddress.erase(m_failures.front().address);
            m_failures.pop_front();
        }
        m_failures.push_back({std::string(address), 0, now, now});
        // The map's key views the address inside the list node, which never moves.
        found = m_byAddress.emplace(m_failures.back().address, std::prev(m_failures.end())).first;
    }
    Failures& failures = *found->second;
    // The count is capped, so the shift above stays below 1 << 7.
    failures.count = std::min(failures.count + 1, failuresBeforeDelay + mostDoublings);
    failures.last = now;
    m_failures.splice(m_failures.end(), m_failures, found->second);
    // This is true once for each run of failures, when the count reaches the threshold.
    return failures.count == failuresBeforeDelay;
}

void LoginThrottle::recordSuccess(std::string_view address)
{
    const auto found = m_byAddress.find(address);
    if (found == m_byAddress.end())
        return;
    const FailureList::iterator failures = found->second;
    // The map entry is erased before the list node whose string its key views.
    m_byAddress.erase(found);
    m_failures.erase(failures);
}

std::string LoginThrottle::startedText(std::string_view address)
{
    return "logins from " + std::string(address) + " throttled after " + std::to_string(failuresBeforeDelay)
        + " failures in a row: each answer waits " + std::to_string(firstDelay.count()) + " s, doubling up to "
        + std::to_string(longestDelay.count()) + " s";
}

void LoginThrottle::forgetOld(Clock::time_point now)
{
    while (!m_failures.empty() && now - m_failures.front().last >= forgetAfter) {
        m_byAddress.erase(m_failures.front().address);
        m_failures.pop_front();
    }
}

} // namespace talvenor::orderserver
