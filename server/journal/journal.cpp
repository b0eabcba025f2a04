#include "server/journal/journal.h"

#include "server/console/textescaping.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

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

// The length of the file's last line when it has no newline, read from the end; nothing when the
// file cannot be read (errno says why).
std::optional<std::uint64_t> tornTailLength(int fd, std::uint64_t size)
{
    char buffer[16384];
    std::uint64_t end = size;
    while (end > 0) {
        const std::uint64_t start = end - std::min<std::uint64_t>(end, sizeof buffer);
        const auto length = static_cast<std::size_t>(end - start);
        const ssize_t count = ::pread(fd, buffer, length, static_cast<off_t>(start));
        if (count < 0 && errno == EINTR)
            continue;
        if (count != static_cast<ssize_t>(length)) {
            errno = count < 0 ? errno : EIO;
            return std::nullopt;
        }
        const std::string_view chunk(buffer, length);
        const std::size_t newline = chunk.rfind('\n');
        if (newline != std::string_view::npos)
            return size - (start + newline + 1);
        end = start;
    }
    return size;
}

// How many bytes of \p bytes were written before a write failed (errno says why); all of them
// when none failed.
std::size_t writeUntilFailure(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            errno = count < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    return written;
}

// Reserves \p room bytes behind the end of a regular file of \p size bytes, without changing its
// size, so that a full file system is found before a trade is taken, not after.
bool reserveRoom(int fd, std::uint64_t size, std::uint64_t room)
{
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size), static_cast<off_t>(room)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    // A file system that cannot reserve: a write that is taken back again finds the room.
    const std::string filler(room, '\n');
    const bool written = writeUntilFailure(fd, filler) == filler.size();
    const int writeError = errno;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return false;
    errno = writeError;
    return written;
}

} // namespace

Journal::Journal(const std::string& path, bool durable, std::string name)
    : m_path(path), m_name(std::move(name)), m_durable(durable)
{
    auto opened = openChecked();
    if (auto* failed = std::get_if<JournalFailure>(&opened))
        throw JournalError(failed->text);
    m_fd = std::get<OpenedFile>(opened).fd;
    m_tornTailBytes = std::get<OpenedFile>(opened).tornTailBytes;
}

Journal::~Journal()
{
    ::close(m_fd);
}

std::variant<Journal::OpenedFile, JournalFailure> Journal::openChecked() const
{
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
        return failure("cannot open");
    const auto failedAfterOpening = [&](const char* action) {
        JournalFailure failed = failure(action);
        ::close(fd);
        return failed;
    };

    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return failedAfterOpening("cannot open");
    auto size = static_cast<std::uint64_t>(status.st_size);
    // A record left unfinished by a crash must not swallow the next one.
    const std::optional<std::uint64_t> tornTailBytes = tornTailLength(fd, size);
    if (!tornTailBytes)
        return failedAfterOpening("cannot read");
    if (*tornTailBytes > 0) {
        if (!writeAll(fd, "\n"))
            return failedAfterOpening("cannot write to");
        ++size;
    }
    if (S_ISREG(status.st_mode) && !reserveRoom(fd, size, roomChecked))
        return failedAfterOpening("cannot reserve room for a record in");
    if (m_durable && !syncDirectory())
        return failedAfterOpening("cannot make durable the folder of");
    return OpenedFile{fd, *tornTailBytes};
}

std::optional<JournalFailure> Journal::tryAppend(std::string_view record)
{
    if (m_partialBytes > 0 && !cutOffPartialRecord())
        return failure("cannot cut off an incomplete record in");
    const std::size_t written = writeUntilFailure(m_fd, record);
    if (written == record.size()) {
        ++m_appended;
        m_unsynced = m_durable;
        return std::nullopt;
    }
    JournalFailure failed = failure("cannot write to");
    // Whole records only: a later record must start on a line of its own.
    m_partialBytes = written;
    if (written > 0 && !cutOffPartialRecord())
        failed.text += "; its last line stays incomplete until the next write";
    return failed;
}

bool Journal::cutOffPartialRecord()
{
    // Measured, not remembered: a rotation by copying and truncating may have shortened the file.
    struct stat status { };
    if (::fstat(m_fd, &status) != 0)
        return false;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (::ftruncate(m_fd, static_cast<off_t>(size - std::min(size, m_partialBytes))) != 0)
        return false;
    m_partialBytes = 0;
    return true;
}

std::optional<JournalFailure> Journal::trySync()
{
    if (!m_unsynced)
        return std::nullopt;
    if (::fdatasync(m_fd) != 0)
        return failure("cannot make durable");
    m_unsynced = false;
    return std::nullopt;
}

void Journal::append(std::string_view record)
{
    if (std::optional<JournalFailure> failed = tryAppend(record))
        throw JournalError(std::move(failed->text));
}

void Journal::sync()
{
    if (std::optional<JournalFailure> failed = trySync())
        throw JournalError(std::move(failed->text));
}

std::optional<JournalFailure> Journal::reopen()
{
    // The old file may be removed once rotated: what went to it is made durable before it is let
    // go of. A device has nothing to make durable.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL)
        return failure("cannot make durable");
    auto opened = openChecked();
    if (auto* failed = std::get_if<JournalFailure>(&opened))
        return std::move(*failed);
    ::close(m_fd);
    m_fd = std::get<OpenedFile>(opened).fd;
    m_tornTailBytes = std::get<OpenedFile>(opened).tornTailBytes;
    m_unsynced = false;
    m_partialBytes = 0;
    return std::nullopt;
}

bool Journal::syncDirectory() const
{
    const std::size_t slash = m_path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int syncError = errno;
    if (fd >= 0)
        ::close(fd);
    errno = syncError;
    return synced;
}

JournalFailure Journal::failure(const char* action) const
{
    const int error = errno;
    return {error, std::string(action) + ' ' + m_name + ' ' + m_path + ": " + std::strerror(error)};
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
