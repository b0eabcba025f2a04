/*
 * Keeps the successful logins, keyed by "ADDRESS USERID", in memory and in a file. The constructor
 * reads the file, writes it anew if anything in it was not taken, and only then opens it as a
 * Journal for appending. recordSuccess() checks that the login can be written as a readable line,
 * keeps it, forgets logins out of the window, and appends the line or rewrites the whole file once
 * it would pass maxFileBytes(). m_logins (oldest first), m_byKey, m_loginsByAddress and m_bytes
 * are changed together by remember() and forget(), and must stay in step.
 */
#include "server/login/loginrecord.h"

#include "server/console/textescaping.h"
#include "server/journal/journal.h"
#include "server/messages/utf8decoding.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

using Clock = LoginRecord::Clock;

// Used in error messages and handed to the Journal as the file's name.
constexpr const char* fileName = "the record of logins";

// 2200-01-01: later than any clock here shows, and within what the clock's type can hold.
constexpr std::uint64_t latestSeconds = 7258118400;

// What a line of the file costs in memory besides its key: the time, a blank and a newline.
constexpr std::size_t bytesBesidesKey = 12;

// A key is "ADDRESS USERID", and an address holds no blank.
std::string_view addressOf(std::string_view key)
{
    return key.substr(0, key.find(' '));
}

std::string keyOf(std::string_view userId, std::string_view address)
{
    std::string key;
    key.reserve(address.size() + 1 + userId.size());
    key += address;
    key += ' ';
    key += userId;
    return key;
}

// Floors to whole seconds and clamps times before 1970 to 0: -1.5 s floors to -2 and becomes 0.
std::uint64_t secondsOf(Clock::time_point at)
{
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count()));
}

std::string lineOf(std::string_view key, Clock::time_point at)
{
    return std::to_string(secondsOf(at)) + ' ' + std::string(key) + '\n';
}

// The same test is used when reading the file and before recording, so every line written can be
// read back.
bool isRecordableUserId(std::string_view userId)
{
    // No control character, so that the user id can never end or break a line.
    return !userId.empty() && userId.size() <= LoginRecord::longestUserId && isValidUtf8(userId)
        && std::ranges::none_of(userId, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Only the canonical form passes: "0:0:0:0:0:0:0:1" parses, but it is written "::1", so it is
// refused.
bool isAddress(std::string_view text)
{
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(std::string(text), error);
    // As the server writes it, so that one address is one key.
    return !error && address.to_string() == text;
}

// key views the line that was read and is valid only while that text lives; read() copies it
// before the text goes away.
struct ReadLogin {
    std::string_view key;
    Clock::time_point at;
};

// A line without its newline, as the record writes it; nothing when it is not such a line.
std::optional<ReadLogin> readLine(std::string_view line)
{
    const std::size_t afterTime = line.find(' ');
    // A line that starts with a blank has no time.
    if (afterTime == std::string_view::npos || afterTime == 0)
        return std::nullopt;
    std::uint64_t seconds = 0;
    const char* timeEnd = line.data() + afterTime;
    const auto [stop, error] = std::from_chars(line.data(), timeEnd, seconds);
    // from_chars takes digits only. A stop before the blank rejects "12x ...", and the limit keeps
    // the seconds within what a time_point can hold.
    if (error != std::errc() || stop != timeEnd || seconds > latestSeconds)
        return std::nullopt;

    const std::string_view key = line.substr(afterTime + 1);
    const std::size_t afterAddress = key.find(' ');
    // The user id is everything after the address, blanks included.
    if (afterAddress == std::string_view::npos || !isAddress(key.substr(0, afterAddress))
        || !isRecordableUserId(key.substr(afterAddress + 1)))
        return std::nullopt;
    return ReadLogin{key, Clock::time_point(std::chrono::seconds(seconds))};
}

std::string systemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace

// For example, "orders.journal" gives "orders.journal.logins".
std::string LoginRecord::pathNextTo(std::string_view journalPath)
{
    return std::string(journalPath) + ".logins";
}

LoginRecord::LoginRecord(
    const std::string& path, std::chrono::seconds window, bool durable, Clock::time_point now, Limits limits)
    : m_path(path), m_window(window), m_durable(durable), m_limits(limits)
{
    // read() returns true when the file holds something that was not taken, so the file is
    // rewritten before the Journal opens it, and a failed rewrite stops the start.
    if (read(now)) {
        if (std::optional<std::string> failed = writeAnew())
            throw LoginRecordError(std::move(*failed));
    }
    try {
        m_file.emplace(m_path, m_durable, fileName);
    } catch (const JournalError& error) {
        throw LoginRecordError(error.what());
    }
}

bool LoginRecord::read(Clock::time_point now)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then rejects it.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file is an empty record with nothing to rewrite; the Journal creates it.
    if (fd < 0 && errno == ENOENT)
        return false;
    if (fd < 0)
        throw LoginRecordError(systemError("cannot read " + std::string(fileName) + ' ' + m_path, errno));
    struct stat status { };
    // A device or a pipe could feed it without end.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw LoginRecordError(std::string(fileName) + ' ' + m_path + " is not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Only the tail is read. With the default limits, maxFileBytes() is 8 MiB, so a 10 MiB file is
    // read from byte 2 MiB.
    const std::uint64_t start = size - std::min<std::uint64_t>(size, maxFileBytes());
    std::string text(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(start + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            throw LoginRecordError(systemError("cannot read " + std::string(fileName) + ' ' + m_path, error));
        }
        // The file may have shrunk since fstat; text is then cut to what was read.
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);
    text.resize(got);
    m_fileBytes = static_cast<std::size_t>(size);

    std::string_view rest = text;
    bool leftOut = false;
    if (start > 0) {
        // The first line read is most likely the end of a line that was not.
        const std::size_t newline = rest.find('\n');
        // When the tail holds no newline at all, nothing in it is usable.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        m_notes.push_back("logins: " + m_path + " holds " + std::to_string(size)
            + " bytes; only the logins in its last " + std::to_string(maxFileBytes()) + " bytes were read");
        leftOut = true;
    }
    std::size_t lines = 0;
    std::size_t unreadable = 0;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            m_notes.push_back(
                "logins: left out a torn last line of " + std::to_string(rest.size()) + " bytes in " + m_path);
            leftOut = true;
            break;
        }
        const std::optional<ReadLogin> login = readLine(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
        if (!login) {
            ++unreadable;
            continue;
        }
        ++lines;
        // The min() takes a future time as now. A key seen again later in the file keeps the later
        // line, and the bounds may already drop logins here.
        remember(std::string(login->key), std::min(login->at, now));
    }
    if (unreadable > 0) {
        m_notes.push_back("logins: left out " + std::to_string(unreadable) + " lines of " + m_path
            + " that are not logins (SECONDS ADDRESS USERID)");
        leftOut = true;
    }
    const std::size_t remembered = m_logins.size();
    // The file is in the order of the logins, mostly; a clock set back can leave an old one behind a new one.
    std::erase_if(m_logins, [&](const Login& login) {
        // This goes over the whole list, not just the front, because an expired login may sit
        // behind a newer one.
        const bool expired = now - login.at >= m_window;
        if (expired)
            forget(login.key);
        return expired;
    });
    // Any shortfall asks for a rewrite. Five good lines with two of the same key give remembered
    // 4, and 5 != 4.
    return leftOut || lines != remembered || remembered != m_logins.size();
}

std::optional<std::string> LoginRecord::recordSuccess(
    std::string_view userId, std::string_view address, Clock::time_point now)
{
    std::string key = keyOf(userId, address);
    // Kept as the file keeps it, so that it counts as long before a restart as after.
    const Clock::time_point at = std::chrono::floor<std::chrono::seconds>(now);
    const std::string line = lineOf(key, at);
    // The line is checked without its newline, exactly as read() would check it. A non-canonical
    // address or a user id that cannot be recorded is refused before anything is kept.
    if (!readLine(std::string_view(line).substr(0, line.size() - 1)))
        return "logins: not recorded: " + quotedForLog(userId) + " from " + quotedForLog(address)
            + " cannot be written as a line of the record (a user id of at most " + std::to_string(longestUserId)
            + " bytes without control characters)";
    remember(std::move(key), at);
    forgetOld(now);

    std::optional<std::string> failed;
    // Rather than appending past maxFileBytes(), the file is rewritten with the logins still kept,
    // which also drops expired and repeated lines.
    if (m_fileBytes + line.size() > maxFileBytes()) {
        failed = writeAnew();
    } else if (std::optional<JournalFailure> notWritten = m_file->tryAppend(line)) {
        failed = std::move(notWritten->text);
    } else {
        m_fileBytes += line.size();
        if (std::optional<JournalFailure> notDurable = m_file->trySync())
            failed = std::move(notDurable->text);
    }
    // The login was already remembered above, so it counts in memory even when writing failed.
    if (failed)
        return "logins: " + *failed + "; the login counts until the server stops";
    return std::nullopt;
}

bool LoginRecord::loggedIn(std::string_view userId, std::string_view address, Clock::time_point now) const
{
    const auto found = m_byKey.find(keyOf(userId, address));
    // A login exactly one window old no longer counts, which matches the >= in forgetOld().
    return found != m_byKey.end() && now - found->second->at < m_window;
}

void LoginRecord::remember(std::string key, Clock::time_point at)
{
    // A repeated key takes the new time and moves to the end, so the list stays ordered by when
    // each key was last remembered.
    if (const auto found = m_byKey.find(key); found != m_byKey.end()) {
        found->second->at = at;
        m_logins.splice(m_logins.end(), m_logins, found->second);
        return;
    }
    // The estimate is 12 bytes besides the key: a 10-digit time, a blank and a newline.
    m_bytes += key.size() + bytesBesidesKey;
    ++m_loginsByAddress[std::string(addressOf(key))];
    m_logins.push_back({std::move(key), at});
    // The map's key views the string inside the list node; std::list nodes never move, so the view
    // stays valid until that node is popped.
    m_byKey.emplace(m_logins.back().key, std::prev(m_logins.end()));
    while (m_logins.size() > m_limits.logins || m_bytes > m_limits.bytes) {
        forget(m_logins.front().key);
        m_logins.pop_front();
    }
}

void LoginRecord::forget(const std::string& key)
{
    // forget() must run before the node is popped, since the map's key views that node's string.
    m_bytes -= key.size() + bytesBesidesKey;
    m_byKey.erase(key);
    const auto address = m_loginsByAddress.find(std::string(addressOf(key)));
    // remember() adds one for each new key and forget() takes one away, so the address is always
    // present here.
    if (--address->second == 0)
        m_loginsByAddress.erase(address);
}

bool LoginRecord::knowsAddress(std::string_view address) const
{
    return m_loginsByAddress.contains(std::string(address));
}

void LoginRecord::forgetOld(Clock::time_point now)
{
    // The loop stops at the first login still within the window.
    while (!m_logins.empty() && now - m_logins.front().at >= m_window) {
        forget(m_logins.front().key);
        m_logins.pop_front();
    }
}

std::optional<std::string> LoginRecord::writeAnew()
{
    std::string text;
    // m_bytes only estimates the text's size, since a time may have a different number of digits.
    text.reserve(m_bytes);
    for (const Login& login : m_logins)
        text += lineOf(login.key, login.at);

    // Whole before it takes the old file's place: a crash leaves one or the other, both whole.
    const std::string newPath = m_path + ".new";
    // O_TRUNC overwrites a ".new" file left behind by an earlier crash.
    const int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError("cannot write " + newPath, errno);
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // errno is saved here because close() may change it.
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(newPath.c_str(), m_path.c_str()) != 0) {
        // The error reported is the one from the step that failed: the write or the rename.
        const int error = written ? errno : writeError;
        (void)::unlink(newPath.c_str());
        return systemError(written ? "cannot rename " + newPath + " to " + m_path : "cannot write " + newPath, error);
    }
    m_fileBytes = text.size();
    if (m_file) {
        // The Journal is reopened so that appends go to the new file, not to the one it replaced.
        if (std::optional<JournalFailure> failed = m_file->reopen()) {
            // Still open on the file replaced, which is gone: the next login writes it all anew.
            m_fileBytes = maxFileBytes();
            return std::move(failed->text);
        }
    }
    return std::nullopt;
}

} // namespace talvenor::orderserver
