#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace talvenor::orderserver {

/// \brief Notices a Trade report whose user name and client order identifier came before on the
/// same day, by the UTC date of receipt.
///
/// The client starts its identifiers again with each run, so a repeat is as likely a new trade as
/// a report sent twice: both are journaled, and the console notes the repeat (noteText()).
/// Bounded: the identifiers of one day only, at most a given number and bytes of them; beyond,
/// the oldest are forgotten, and a repeat of one of those goes unnoticed. A report of another day
/// forgets the day before. The clock is an input; use one object from one thread.
class RepeatedOrderIds {
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::size_t defaultCapacity = 100000;
    /// About 12 MB of memory with the capacity's worth of short identifiers.
    static constexpr std::size_t defaultBytes = std::size_t{8} << 20;

    explicit RepeatedOrderIds(std::size_t capacity = defaultCapacity, std::size_t bytes = defaultBytes);

    /// \brief Remembers a Trade report received at \p receivedAt.
    /// \return true when one with the same user name and client order identifier came before on
    ///         the same UTC date
    [[nodiscard]] bool seenBefore(
        std::string_view username, std::string_view clientOrderId, Clock::time_point receivedAt);

    /// \brief The console line for a repeat, the peer's texts quoted.
    [[nodiscard]] static std::string noteText(std::string_view username, std::string_view clientOrderId);

    /// Identifiers kept.
    [[nodiscard]] std::size_t size() const { return m_seen.size(); }

private:
    std::size_t m_capacity;
    std::size_t m_maxBytes;
    std::chrono::sys_days m_day{};
    /// User name, SOH (which no field holds), identifier; oldest first.
    std::deque<std::string> m_order;
    /// Views the keys in m_order, which stay where they are while others are added or dropped at the ends.
    std::unordered_set<std::string_view> m_seen;
    std::size_t m_bytes = 0;
};

} // namespace talvenor::orderserver
