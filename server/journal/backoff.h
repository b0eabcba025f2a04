#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace talvenor::orderserver {

/// \brief When to try the journal again after it could not be written: firstDelay after the first
/// failure, doubling with each failure after it up to longestDelay, so that a disk that is full for
/// a moment costs a moment and one full for hours costs a try every few seconds. A success starts
/// over. The clock is an input.
class BackOff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds firstDelay{100};
    static constexpr std::chrono::milliseconds longestDelay{10000};

    /// \brief Counts a failure at \p now.
    /// \return when to try again
    [[nodiscard]] Clock::time_point failed(Clock::time_point now);
    /// A try worked: the next failure waits firstDelay again.
    void succeeded() { m_failures = 0; }

    /// Failures since the last success.
    [[nodiscard]] std::uint32_t failures() const { return m_failures; }
    /// The wait after the last failure; firstDelay before any.
    [[nodiscard]] std::chrono::milliseconds delay() const;

private:
    std::uint32_t m_failures = 0;
};

/// A wait as the console gives it, in seconds to a tenth: "0.5 s".
[[nodiscard]] std::string secondsText(std::chrono::milliseconds delay);

} // namespace talvenor::orderserver
