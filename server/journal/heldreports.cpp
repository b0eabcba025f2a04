/*
 * Keeps a running byte total beside the deque, adding the record and console line lengths on hold
 * and subtracting the front's on release. release needs a non-empty queue.
 */
#include "server/journal/heldreports.h"

namespace talvenor::orderserver {

namespace {

std::size_t bytesOf(const HeldReport& report)
{
    return report.record.size() + report.consoleLine.size();
}

} // namespace

HeldReports::HeldReports(std::size_t maxReports, std::size_t maxBytes) : m_maxReports(maxReports), m_maxBytes(maxBytes)
{
}

void HeldReports::hold(HeldReport report)
{
    m_bytes += bytesOf(report);
    m_reports.push_back(std::move(report));
}

void HeldReports::release()
{
    m_bytes -= bytesOf(m_reports.front());
    m_reports.pop_front();
}

} // namespace talvenor::orderserver
