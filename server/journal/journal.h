#pragma once

#include "server/messages/tradereportcheck.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// The journal cannot be opened or written; what() names the file and the system's reason.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// \brief The file that keeps every valid Trade report, one record a line, only ever appended to.
///
/// Each record goes to the operating system with one write(2) before append() returns, so a
/// crash of the server loses nothing it has journaled. With durable writes, sync() makes the
/// records durable (fdatasync) as well; the server calls it before it acknowledges them.
class Journal {
public:
    /// \throws JournalError when the file cannot be opened for appending
    Journal(const std::string& path, bool durable);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /// \brief Appends one whole record; a record that fails half-way is cut off again.
    /// \throws JournalError when the record cannot be written
    void append(std::string_view record);

    /// \brief With durable writes, makes every appended record durable; does nothing otherwise.
    /// \throws JournalError when the records cannot be made durable
    void sync();

    [[nodiscard]] const std::string& path() const { return m_path; }
    /// Records appended since the journal was opened.
    [[nodiscard]] std::uint64_t appended() const { return m_appended; }
    /// \brief Bytes of a last line without a newline that the journal held when opened, 0 when
    /// none. Such a line is left by a write cut off by a crash; it is closed off with a newline,
    /// so that the next record starts on a line of its own.
    [[nodiscard]] std::uint64_t tornTailBytes() const { return m_tornTailBytes; }

private:
    /// The length of the last line when it has no newline, read from the end.
    [[nodiscard]] std::uint64_t tornTailLength() const;
    /// A newly created journal is only durable once its folder knows it.
    void syncDirectory() const;
    /// The error for \p action on this file, with the reason errno gives.
    [[nodiscard]] JournalError failure(const char* action) const;

    std::string m_path;
    bool m_durable = false;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_appended = 0;
    std::uint64_t m_tornTailBytes = 0;
    bool m_unsynced = false;
};

/// \brief One journal line (JSON Lines) for a valid Trade report, newline included.
///
/// Keys in this order: "received" (UTC, ISO 8601 with milliseconds), "peer" (address:port),
/// then every field of the report: "side" (54, 0 buy or 1 sell), "symbol" (55), "volume" (32),
/// "price" (31, the shortest text that reads back as the same number), "username" (9003),
/// "clientOrderId" (11). Texts are JSON strings in UTF-8 with quotes and control characters
/// escaped.
[[nodiscard]] std::string journalRecord(std::string_view receivedAt, std::string_view peer, const ReceivedTrade& trade);

/// \brief Writes all of \p bytes to \p fd, going on after short writes and interrupted calls.
/// \return false when the descriptor took no more (errno says why)
bool writeAll(int fd, std::string_view bytes);

} // namespace talvenor::orderserver
