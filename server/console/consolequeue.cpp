/*
 * Moves text through three buffers. stage appends to m_staged, commit moves that onto m_committed,
 * and nextChunk swaps committed text into m_writing only once the previous chunk is fully written.
 */
#include "server/console/consolequeue.h"

namespace talvenor::orderserver {

bool ConsoleQueue::stage(std::string_view line)
{
    // The bound counts every byte held, including this line's newline; past it only the drop count
    // grows.
    if (held() + line.size() + 1 > m_bound) {
        ++m_dropped;
        return false;
    }
    stageBeyondBound(line);
    return true;
}

void ConsoleQueue::stageBeyondBound(std::string_view line)
{
    m_staged += line;
    m_staged += '\n';
}

void ConsoleQueue::commit()
{
    if (m_committed.empty())
        m_committed.swap(m_staged);
    else
        m_committed += m_staged;
    m_staged.clear();
}

void ConsoleQueue::commitLine(std::string_view line)
{
    m_committed += line;
    m_committed += '\n';
}

std::string_view ConsoleQueue::nextChunk()
{
    if (m_writtenOfChunk == m_writing.size()) {
        m_writing.clear();
        m_writtenOfChunk = 0;
        m_writing.swap(m_committed);
    }
    return std::string_view(m_writing).substr(m_writtenOfChunk);
}

void ConsoleQueue::written(std::size_t count)
{
    m_writtenOfChunk += count;
}

} // namespace talvenor::orderserver
