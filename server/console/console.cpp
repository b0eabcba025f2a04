#include "server/console/console.h"

#include "server/console/timestamp.h"

#include <asio/buffer.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

// A descriptor onto standard output on which writing never blocks. Setting O_NONBLOCK on the
// inherited open file would set it for everyone sharing it too (the shell reading the same
// terminal, the other end of a pipeline's tee); a pipe or a terminal is opened anew instead, so
// that the flag stays ours. Regular files never block and take the flag harmlessly.
int nonBlockingStandardOutput()
{
    struct stat status { };
    if (::fstat(STDOUT_FILENO, &status) != 0)
        return -1;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const int reopened = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (reopened >= 0)
            return reopened;
    }
    const int duplicate = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (duplicate >= 0)
        ::fcntl(duplicate, F_SETFL, ::fcntl(duplicate, F_GETFL) | O_NONBLOCK);
    return duplicate;
}

std::string droppedNote(std::uint64_t count)
{
    return utcTimestamp(std::chrono::system_clock::now()) + " - " + std::to_string(count) + " console lines dropped";
}

} // namespace

Console::Console(asio::io_context& context) : m_output(context), m_patience(context)
{
    const int descriptor = nonBlockingStandardOutput();
    asio::error_code error;
    if (descriptor >= 0)
        m_output.assign(descriptor, error);
    if (descriptor < 0 || error) {
        if (descriptor >= 0)
            ::close(descriptor);
        m_closed = true;
    }
}

void Console::line(std::string_view text)
{
    if (!m_closed)
        m_queue.stage(text);
}

void Console::lastLine(std::string_view text)
{
    if (m_closed)
        return;
    if (m_queue.dropped() > 0)
        m_queue.stageBeyondBound(droppedNote(m_queue.takeDropped()));
    m_queue.stageBeyondBound(text);
}

void Console::flush()
{
    m_queue.commit();
    if (!m_writing && !m_closed)
        writeNext();
}

void Console::writeNext()
{
    std::string_view chunk = m_queue.nextChunk();
    if (chunk.empty() && m_queue.dropped() > 0) {
        m_queue.commitLine(droppedNote(m_queue.takeDropped()));
        chunk = m_queue.nextChunk();
    }
    m_writing = !chunk.empty();
    if (!m_writing) {
        if (m_finishing)
            m_patience.cancel();
        return;
    }
    // The chunk stays put until written (ConsoleQueue); a write that does not block happens here.
    m_output.async_write_some(asio::buffer(chunk.data(), chunk.size()),
        [this](const asio::error_code& error, std::size_t count) { written(error, count); });
}

void Console::written(const asio::error_code& error, std::size_t count)
{
    if (error) {
        m_writing = false;
        m_closed = true;
        m_patience.cancel();
        return;
    }
    m_queue.written(count);
    writeNext();
}

void Console::finish(std::chrono::milliseconds patience)
{
    flush();
    m_finishing = true;
    if (!m_writing)
        return;
    m_patience.expires_after(patience);
    m_patience.async_wait([this](const asio::error_code& error) {
        if (!error)
            m_output.cancel();
    });
}

} // namespace talvenor::orderserver
