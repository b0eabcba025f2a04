/*
 * Remembers user-name-plus-identifier keys for the current UTC day, in two structures: a deque
 * that keeps arrival order and a set of views into it for lookup. seenBefore first clears
 * everything when the day changes, then looks the key up. When the key is new, it stores it and
 * drops the oldest keys until both the count limit and the byte limit hold again.
 */
#include "server/messages/repeatedorderids.h"

#include "server/console/textescaping.h"

namespace talvenor::orderserver {

RepeatedOrderIds::RepeatedOrderIds(std::size_t capacity, std::size_t bytes)
    : m_capacity(capacity), m_maxBytes(bytes) { }

bool RepeatedOrderIds::seenBefore(
    std::string_view username, std::string_view clientOrderId, Clock::time_point receivedAt)
{
    const auto day = std::chrono::floor<std::chrono::days>(receivedAt);
    if (day != m_day) {
        m_seen.clear();
        m_order.clear();
        m_bytes = 0;
        m_day = day;
    }
    std::string key;
    key.reserve(username.size() + 1 + clientOrderId.size());
    key += username;
    // The separator keeps user "ab" with identifier "c" apart from user "a" with identifier "bc".
    key += '\x01';
    key += clientOrderId;
    if (m_seen.contains(key))
        return true;

    m_bytes += key.size();
    m_order.push_back(std::move(key));
    m_seen.insert(m_order.back());
    while (m_order.size() > m_capacity || m_bytes > m_maxBytes) {
        m_seen.erase(m_order.front());
        m_bytes -= m_order.front().size();
        m_order.pop_front();
    }
    return false;
}

std::string RepeatedOrderIds::noteText(std::string_view username, std::string_view clientOrderId)
{
    return "trade " + quotedForLog(clientOrderId) + ": user " + quotedForLog(username)
        + " sent this client order identifier before today (UTC); both trades are journaled";
}

} // namespace talvenor::orderserver
