/*
 * Reads the server's time from a TimeSource installed by use(), or from the steady clock when none
 * is, and tells Asio timers on that clock how long to sleep before they look at the time again.
 */
#include "server/serverclock.h"

#include <algorithm>
#include <atomic>

namespace talvenor::orderserver {

namespace {

std::atomic<const TimeSource*> timeSource{nullptr};

constexpr ServerClock::duration lookAgainAfter = std::chrono::milliseconds(1);

} // namespace

ServerClock::time_point ServerClock::now() noexcept
{
    // Acquire pairs with the release in use(), so a source stored on another thread is seen fully
    // built.
    if (const TimeSource* source = timeSource.load(std::memory_order_acquire))
        return source->now();
    return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

void ServerClock::use(const TimeSource* source) noexcept
{
    timeSource.store(source, std::memory_order_release);
}

bool ServerClock::hasSource() noexcept
{
    return timeSource.load(std::memory_order_acquire) != nullptr;
}

ServerClock::duration ServerClockWaitTraits::to_wait_duration(const ServerClock::duration& duration)
{
    // With a source set, a 5 s wait sleeps 1 ms and then looks again; without one it sleeps the
    // whole 5 s.
    return ServerClock::hasSource() ? std::min(duration, lookAgainAfter) : duration;
}

ServerClock::duration ServerClockWaitTraits::to_wait_duration(const ServerClock::time_point& time)
{
    return to_wait_duration(time - ServerClock::now());
}

} // namespace talvenor::orderserver
