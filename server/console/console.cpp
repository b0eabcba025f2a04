#include "server/console/console.h"

#include <asio/buffer.hpp>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

// A descriptor onto \p output on which writing never blocks. Setting O_NONBLOCK on an inherited
// open file would set it for everyone sharing it too (the shell reading the same terminal, the
// other end of a pipeline's tee); a pipe or a terminal is opened anew instead, so that the flag
// stays ours. Regular files never block and take the flag harmlessly.
int nonBlockingDescriptorOnto(int output)
{
    struct stat status { };
    if (::fstat(output, &status) != 0)
        return -1;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(output);
        const int reopened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (reopened >= 0)
            return reopened;
    }
    const int duplicate = ::fcntl(output, F_DUPFD_CLOEXEC, 3);
    if (duplicate >= 0)
        ::fcntl(duplicate, F_SETFL, ::fcntl(duplicate, F_GETFL) | O_NONBLOCK);
    return duplicate;
}

std::string droppedNote(std::uint64_t count)
{
    return utcTimestamp(std::chrono::system_clock::now()) + " - " + std::to_string(count) + " console lines dropped";
}

} // namespace

Console::Console(asio::io_context& context, int output) : m_output(context), m_patience(context)
{
    const int descriptor = nonBlockingDescriptorOnto(output);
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

void Console::eventLine(std::string_view time, std::string_view peer, std::string_view text)
{
    std::string line;
    line.reserve(time.size() + peer.size() + text.size() + 2);
    line += time;
    line += ' ';
    line += peer;
    line += ' ';
    line += text;
    this->line(line);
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

std::string utcTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Every record and console line asks; the calendar part changes only once a second.
    thread_local sys_seconds cachedSecond{};
    thread_local char cached[32] = {};

    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto second = floor<seconds>(milliseconds);
    if (second != cachedSecond || cached[0] == '\0') {
        const auto day = floor<days>(second);
        const year_month_day date(day);
        const hh_mm_ss clock(second - day);
        std::snprintf(cached, sizeof cached, "%04d-%02u-%02uT%02d:%02d:%02d.", static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count()));
        cachedSecond = second;
    }
    const auto fraction = static_cast<int>((milliseconds - second).count());
    std::string text(cached);
    text += static_cast<char>('0' + fraction / 100);
    text += static_cast<char>('0' + fraction / 10 % 10);
    text += static_cast<char>('0' + fraction % 10);
    text += 'Z';
    return text;
}

} // namespace talvenor::orderserver
