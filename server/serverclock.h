#pragma once

#include <asio/basic_waitable_timer.hpp>

#include <chrono>

namespace talvenor::orderserver {

class TimeSource;

/// \brief The server's time, for every timer, deadline and delay it keeps: the steady clock,
/// unless a test has given it a TimeSource of its own.
///
/// Wall-clock time (the times shown on the console and in the journal) is not this clock's.
class ServerClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ServerClock>;
    static constexpr bool is_steady = true;

    [[nodiscard]] static time_point now() noexcept;

    /// \brief Reads the time from \p source from now on; null for the steady clock again.
    /// The source must outlive its use.
    static void use(const TimeSource* source) noexcept;
    /// Whether the time comes from a TimeSource rather than the steady clock.
    [[nodiscard]] static bool hasSource() noexcept;
};

/// Where the server clock reads the time instead of the steady clock; tests move it by hand.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    [[nodiscard]] virtual ServerClock::time_point now() const noexcept = 0;
};

/// \brief How long an Asio timer on the server clock sleeps before it looks at the time again.
///
/// On the steady clock, until the timer is due. A TimeSource may jump ahead at any moment, so the
/// timers then look again every millisecond.
struct ServerClockWaitTraits {
    [[nodiscard]] static ServerClock::duration to_wait_duration(const ServerClock::duration& duration);
    [[nodiscard]] static ServerClock::duration to_wait_duration(const ServerClock::time_point& time);
};

/// The timer every part of the server waits on.
using ServerTimer = asio::basic_waitable_timer<ServerClock, ServerClockWaitTraits>;

} // namespace talvenor::orderserver
