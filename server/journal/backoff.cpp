/*
 * Counts failures and derives the retry wait as firstDelay doubled once per later failure, capped
 * at longestDelay.
 */
#include "server/journal/backoff.h"

#include <algorithm>

namespace talvenor::orderserver {

BackOff::Clock::time_point BackOff::failed(Clock::time_point now)
{
    if (m_failures < UINT32_MAX)
        ++m_failures;
    return now + delay();
}

std::chrono::milliseconds BackOff::delay() const
{
    // Past this many doublings the longest delay is reached, whatever the first.
    constexpr std::uint32_t doublingsToLongest = 20;
    // First failure 100 ms, third 400 ms, eighth 12.8 s held at 10 s. The doubling cap keeps the
    // shift in range.
    const std::uint32_t doublings = std::min(m_failures == 0 ? 0 : m_failures - 1, doublingsToLongest);
    return std::min(longestDelay, firstDelay * (std::int64_t{1} << doublings));
}

std::string secondsText(std::chrono::milliseconds delay)
{
    const auto tenths = delay.count() / 100;
    return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + " s";
}

} // namespace talvenor::orderserver
