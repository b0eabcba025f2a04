#pragma once

#include "server/serverclock.h"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace talvenor::orderserver {

/// \brief How many connections may be open: in all, and from one peer IP address.
///
/// A connection beyond either limit is refused (the server closes it at once). Refusals are
/// worth one console line per peer a minute, not one per connection, so that a peer cannot
/// flood the console through them.
class ConnectionLimits {
public:
    enum class Verdict { Admitted, OverallLimitReached, PeerLimitReached };

    static constexpr std::chrono::minutes quietAfterNote{1};

    ConnectionLimits(std::size_t maxConnections, std::size_t maxConnectionsPerPeer)
        : m_maxConnections(maxConnections), m_maxConnectionsPerPeer(maxConnectionsPerPeer)
    {
    }

    /// \brief Counts a new connection from \p peer when both limits allow it.
    [[nodiscard]] Verdict admit(const asio::ip::address& peer);
    /// Forgets an admitted connection that has closed.
    void release(const asio::ip::address& peer);

    /// \return true when a refusal of \p peer is to be shown: not more than once a minute per peer
    [[nodiscard]] bool noteRefusal(const asio::ip::address& peer, ServerClock::time_point now);

    [[nodiscard]] std::size_t open() const { return m_open; }
    [[nodiscard]] std::size_t maxConnections() const { return m_maxConnections; }
    [[nodiscard]] std::size_t maxConnectionsPerPeer() const { return m_maxConnectionsPerPeer; }

private:
    /// Peers remembered for their last note, at most; many more in one minute go without a line.
    static constexpr std::size_t notedPeersKept = 4096;

    void forgetOldNotes(ServerClock::time_point now);

    std::size_t m_maxConnections;
    std::size_t m_maxConnectionsPerPeer;
    std::size_t m_open = 0;
    std::unordered_map<asio::ip::address, std::size_t> m_openByPeer;
    std::unordered_map<asio::ip::address, ServerClock::time_point> m_lastNote;
    ServerClock::time_point m_lastForgetting;
};

/// \brief The default for the overall limit: a little below the process's file-descriptor limit
/// \p descriptorLimit, keeping a few descriptors for the journal, the listener and the event loop,
/// so that accepting never fails for want of one.
[[nodiscard]] std::size_t connectionLimitBelow(std::size_t descriptorLimit);

} // namespace talvenor::orderserver
