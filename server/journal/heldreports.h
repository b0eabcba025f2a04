#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace talvenor::orderserver {

/// A valid Trade report received and not yet in the journal.
struct HeldReport {
    /// Its journal record, newline included, as journalRecord() made it on receipt.
    std::string record;
    /// The console line to write once the journal holds it.
    std::string consoleLine;
};

/// \brief The reports received while the journal cannot be written (a full disk, a failing one),
/// oldest first, kept in memory until it can, so that nothing received is lost.
///
/// Every report handed over is held, so that none is dropped; once as many reports or bytes as
/// the bound allows are held, full() says so, and the server stops and writes them to standard
/// error (writeHeldReports()). While it holds reports the server accepts no connections, so only
/// those already open can add to them.
class HeldReports {
public:
    /// About 40 MB at most with the bytes bound, for a few hours of a busy desk's trades.
    static constexpr std::size_t defaultMaxReports = 100000;
    static constexpr std::size_t defaultMaxBytes = std::size_t{32} << 20;

    explicit HeldReports(std::size_t maxReports = defaultMaxReports, std::size_t maxBytes = defaultMaxBytes);

    void hold(HeldReport report);
    /// The oldest report held; only when not empty().
    [[nodiscard]] const HeldReport& oldest() const { return m_reports.front(); }
    /// Lets the oldest report go, once the journal holds it.
    void release();

    [[nodiscard]] bool empty() const { return m_reports.empty(); }
    [[nodiscard]] std::size_t size() const { return m_reports.size(); }
    /// Bytes of the records and console lines held.
    [[nodiscard]] std::size_t bytes() const { return m_bytes; }
    /// As many reports or bytes are held as the bound allows: time to stop.
    [[nodiscard]] bool full() const { return m_reports.size() >= m_maxReports || m_bytes >= m_maxBytes; }

    [[nodiscard]] const std::deque<HeldReport>& all() const { return m_reports; }

private:
    std::size_t m_maxReports;
    std::size_t m_maxBytes;
    std::deque<HeldReport> m_reports;
    std::size_t m_bytes = 0;
};

} // namespace talvenor::orderserver
