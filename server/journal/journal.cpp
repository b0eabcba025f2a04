#include "server/journal/journal.h"

#include "server/console/textescaping.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

template <typename Number> void appendNumber(std::string& out, Number number)
{
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out.append(buffer.data(), result.ptr);
}

void appendAscii(std::string& out, std::string_view text)
{
    out += '"';
    out += text;
    out += '"';
}

} // namespace

Journal::Journal(const std::string& path, bool durable) : m_path(path), m_durable(durable)
{
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (m_fd < 0)
        throw failure("cannot open");
    try {
        struct stat status { };
        if (::fstat(m_fd, &status) != 0)
            throw failure("cannot open");
        m_size = static_cast<std::uint64_t>(status.st_size);

        // A record left unfinished by a crash must not swallow the next one.
        m_tornTailBytes = tornTailLength();
        if (m_tornTailBytes > 0) {
            if (!writeAll(m_fd, "\n"))
                throw failure("cannot write to");
            ++m_size;
        }
        if (m_durable)
            syncDirectory();
    } catch (const JournalError&) {
        ::close(m_fd);
        throw;
    }
}

Journal::~Journal()
{
    ::close(m_fd);
}

void Journal::append(std::string_view record)
{
    if (!writeAll(m_fd, record)) {
        JournalError error = failure("cannot write to");
        // Whole records only: a later append must start on a line of its own.
        if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
            error = JournalError(std::string(error.what()) + "; its last line is incomplete");
        throw error;
    }
    m_size += record.size();
    ++m_appended;
    m_unsynced = m_durable;
}

void Journal::sync()
{
    if (!m_unsynced)
        return;
    if (::fdatasync(m_fd) != 0)
        throw failure("cannot make durable");
    m_unsynced = false;
}

std::uint64_t Journal::tornTailLength() const
{
    char buffer[16384];
    std::uint64_t end = m_size;
    while (end > 0) {
        const std::uint64_t start = end - std::min<std::uint64_t>(end, sizeof buffer);
        const auto length = static_cast<std::size_t>(end - start);
        const ssize_t count = ::pread(m_fd, buffer, length, static_cast<off_t>(start));
        if (count < 0 && errno == EINTR)
            continue;
        if (count != static_cast<ssize_t>(length))
            throw failure("cannot read");
        const std::string_view chunk(buffer, length);
        const std::size_t newline = chunk.rfind('\n');
        if (newline != std::string_view::npos)
            return m_size - (start + newline + 1);
        end = start;
    }
    return m_size;
}

void Journal::syncDirectory() const
{
    const std::size_t slash = m_path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    if (!synced)
        throw failure("cannot make durable the folder of");
}

JournalError Journal::failure(const char* action) const
{
    return JournalError(std::string(action) + " the journal " + m_path + ": " + std::strerror(errno));
}

std::string journalRecord(std::string_view receivedAt, std::string_view peer, const ReceivedTrade& trade)
{
    std::string record;
    record.reserve(160 + trade.symbol.size() + trade.username.size() + trade.clientOrderId.size());
    record += "{\"received\":";
    appendAscii(record, receivedAt);
    record += ",\"peer\":";
    appendAscii(record, peer);
    record += ",\"side\":";
    record += trade.side == Side::Sell ? '1' : '0';
    record += ",\"symbol\":";
    appendJsonString(record, trade.symbol);
    record += ",\"volume\":";
    appendNumber(record, trade.volume);
    record += ",\"price\":";
    appendNumber(record, trade.price);
    record += ",\"username\":";
    appendJsonString(record, trade.username);
    record += ",\"clientOrderId\":";
    appendJsonString(record, trade.clientOrderId);
    record += "}\n";
    return record;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace talvenor::orderserver
