/*
 * Counts open connections in all and per peer address, and limits console notes of refusals to one
 * per peer a minute. Each admitted connection must be released once when it closes. The default
 * for the overall limit is derived from the descriptor limit at the end.
 */
#include "server/net/connectionlimits.h"

namespace talvenor::orderserver {

namespace {

// Descriptors kept free for the journal, the listener, the event loop and the standard streams.
constexpr std::size_t reservedDescriptors = 16;

} // namespace

ConnectionLimits::Verdict ConnectionLimits::admit(const asio::ip::address& peer)
{
    // The overall limit is checked first, so a refusal for it adds no per-peer entry.
    if (m_open >= m_maxConnections)
        return Verdict::OverallLimitReached;
    std::size_t& fromPeer = m_openByPeer[peer];
    if (fromPeer >= m_maxConnectionsPerPeer)
        return Verdict::PeerLimitReached;
    ++fromPeer;
    ++m_open;
    return Verdict::Admitted;
}

void ConnectionLimits::release(const asio::ip::address& peer)
{
    const auto found = m_openByPeer.find(peer);
    if (found == m_openByPeer.end())
        return;
    --m_open;
    // Erasing at zero keeps the map to peers that still have connections open.
    if (--found->second == 0)
        m_openByPeer.erase(found);
}

bool ConnectionLimits::noteRefusal(const asio::ip::address& peer, ServerClock::time_point now)
{
    const auto found = m_lastNote.find(peer);
    if (found != m_lastNote.end()) {
        if (now - found->second < quietAfterNote)
            return false;
        found->second = now;
        return true;
    }
    // A full table is pruned first; if every peer in it was noted within the minute, this peer
    // gets no line.
    if (m_lastNote.size() >= notedPeersKept)
        forgetOldNotes(now);
    if (m_lastNote.size() >= notedPeersKept)
        return false;
    m_lastNote.emplace(peer, now);
    return true;
}

void ConnectionLimits::forgetOldNotes(ServerClock::time_point now)
{
    // A full table is scanned once a second at most, however many peers are refused meanwhile.
    if (now - m_lastForgetting < std::chrono::seconds(1))
        return;
    m_lastForgetting = now;
    std::erase_if(m_lastNote, [now](const auto& note) { return now - note.second >= quietAfterNote; });
}

std::size_t connectionLimitBelow(std::size_t descriptorLimit)
{
    // For 1024 descriptors this gives 1008; at 32 or fewer it halves instead, 20 giving 10, so any
    // limit above one leaves at least one connection.
    return descriptorLimit > 2 * reservedDescriptors ? descriptorLimit - reservedDescriptors : descriptorLimit / 2;
}

} // namespace talvenor::orderserver
