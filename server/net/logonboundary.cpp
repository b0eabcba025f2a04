/*
 * Scans a connection's buffered bytes incrementally for the two Logon fields, remembering how far
 * it has searched and which fields it has found.
 */
#include "server/net/logonboundary.h"

#include "protocol/tags.h"

namespace talvenor::orderserver {

namespace {

constexpr WireLiteral logonStart = tag::msgType + messageType::logonRequest + separator;
constexpr WireLiteral userIdField = separator + tag::userId;
constexpr WireLiteral passwordField = separator + tag::password;

} // namespace

bool LogonBoundary::complete(std::string_view buffered)
{
    if (!buffered.starts_with(logonStart))
        return false;
    // A field prefix may straddle the previous end of the data.
    const std::size_t overlap = userIdField.size() - 1;
    // Starting overlap bytes before the previous end finds a field whose prefix was split across
    // two reads; a field found once stays found.
    const std::size_t from = m_searched > overlap ? m_searched - overlap : 0;
    const std::string_view unseen = buffered.substr(from);
    m_hasUserId = m_hasUserId || unseen.find(userIdField) != std::string_view::npos;
    m_hasPassword = m_hasPassword || unseen.find(passwordField) != std::string_view::npos;
    m_searched = buffered.size();
    return m_hasUserId && m_hasPassword;
}

} // namespace talvenor::orderserver
