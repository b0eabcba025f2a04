#pragma once

#include "server/messages/tradereportcheck.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace talvenor::orderserver {

/// The journal cannot be opened or written; what() names the file and the system's reason.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// \brief Why the journal could not be written just now. Nothing of the record is left in the
/// file: the caller keeps what it could not write and tries again later.
struct JournalFailure {
    /// The errno value: ENOSPC for a full file system, EIO for a failing disk, ...
    int error = 0;
    /// "cannot write to the journal PATH: No space left on device"
    std::string text;
};

/// \brief The file that keeps every valid Trade report, one record a line, only ever appended to.
///
/// Each record goes to the operating system with one write(2) before tryAppend() returns, so a
/// crash of the server loses nothing it has journaled. With durable writes, trySync() makes the
/// records durable (fdatasync) as well; the server calls it before it acknowledges them.
/// A write that fails leaves whole records only, and says why, so that a full disk can be waited
/// out. reopen() follows a rotation: the journal renamed away, a new file at the same path.
class Journal {
public:
    /// Room reserved at the end of the journal when it is opened: a record of the longest message.
    static constexpr std::uint64_t roomChecked = 64 * 1024;

    /// \brief Opens the journal for appending and checks that it has room for a record, by
    /// reserving roomChecked bytes behind its end (fallocate; a write taken back again where the
    /// file system cannot reserve). Only a regular file can be checked so.
    /// \param name what error texts call the file: "the journal", or another file of records kept so
    /// \throws JournalError when the file cannot be opened, or has no room ("cannot reserve room
    ///         for a record in the journal PATH: No space left on device")
    Journal(const std::string& path, bool durable, std::string name = "the journal");
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /// \brief Appends one whole record; a record that fails half-way is cut off again.
    /// \return nothing when written, else why not (the journal is left as it was)
    [[nodiscard]] std::optional<JournalFailure> tryAppend(std::string_view record);

    /// \brief With durable writes, makes every appended record durable; does nothing otherwise.
    /// \return nothing when done, else why not. The records appended since the last sync that
    ///         succeeded may then be lost by a crash of the machine.
    [[nodiscard]] std::optional<JournalFailure> trySync();

    /// \brief tryAppend() that throws.
    /// \throws JournalError when the record cannot be written
    void append(std::string_view record);
    /// \brief trySync() that throws.
    /// \throws JournalError when the records cannot be made durable
    void sync();

    /// \brief Opens the file at the journal's path again, for log rotation: once the journal has
    /// been renamed, records go to a new file at its path. What was written to the old file is
    /// made durable first, and the new file is checked for room as at the start.
    /// \return nothing when done, else why not. The journal then still holds the file it had,
    /// which a rotation may have renamed and will remove: records are better held back, and
    /// reopen() tried again, as for a failed write.
    [[nodiscard]] std::optional<JournalFailure> reopen();

    [[nodiscard]] const std::string& path() const { return m_path; }
    /// Records appended since the journal was opened.
    [[nodiscard]] std::uint64_t appended() const { return m_appended; }
    /// \brief Bytes of a last line without a newline that the file held when last opened, 0 when
    /// none. Such a line is left by a write cut off by a crash; it is closed off with a newline,
    /// so that the next record starts on a line of its own.
    [[nodiscard]] std::uint64_t tornTailBytes() const { return m_tornTailBytes; }

private:
    /// An open journal file, checked and ready for appending.
    struct OpenedFile {
        int fd = -1;
        std::uint64_t tornTailBytes = 0;
    };

    /// Opens the file at the journal's path as the constructor describes.
    [[nodiscard]] std::variant<OpenedFile, JournalFailure> openChecked() const;
    /// Cuts off the m_partialBytes of a record that failed half-way.
    [[nodiscard]] bool cutOffPartialRecord();
    /// A newly created journal is only durable once its folder knows it; false when it cannot be made so.
    [[nodiscard]] bool syncDirectory() const;
    /// The failure for \p action on this file, with the reason errno gives.
    [[nodiscard]] JournalFailure failure(const char* action) const;

    std::string m_path;
    std::string m_name;
    bool m_durable = false;
    int m_fd = -1;
    std::uint64_t m_appended = 0;
    std::uint64_t m_tornTailBytes = 0;
    bool m_unsynced = false;
    /// Bytes of a record cut off half-way that could not be cut off again; cut before the next.
    std::uint64_t m_partialBytes = 0;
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
