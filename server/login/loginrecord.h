#pragma once

#include "server/journal/journal.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvenor::orderserver {

/// The record of logins cannot be opened, read or written at the start; what() says which file and why.
class LoginRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How much a LoginRecord keeps at most: about 10 MB of memory.
struct LoginRecordLimits {
    std::size_t logins = 65536;
    /// Of the logins' lines, as the file holds them.
    std::size_t bytes = std::size_t{4} << 20;
};

/// \brief The successful logins of the last while (user id, IP address, time), kept in a file
/// next to the journal, so that a Trade report can be matched with its trader's login even after
/// the server has restarted: a running client does not log in again.
///
/// The file holds one line a login, "SECONDS ADDRESS USERID": the time in seconds since 1970
/// (UTC), the peer's IP address and the user id as it logged in. While the server runs, it is only
/// appended to, one write(2) a login (made durable as well when asked to). When opened, the record
/// reads the last maxFileBytes() of the file at most, skips lines it cannot read (a torn last line
/// among them) with a note for the console, and writes the file anew, through a new file renamed
/// over it, with only the logins that still count, each user id and address once; it does so too
/// whenever the file has grown to maxFileBytes().
///
/// Bounded: at most Limits::logins logins and Limits::bytes bytes of their lines are kept; beyond,
/// the oldest are forgotten. The clock is an input; use one object from one thread.
class LoginRecord {
public:
    using Clock = std::chrono::system_clock;

    using Limits = LoginRecordLimits;

    /// A user id that the record can hold, in bytes; a longer one is not recorded.
    static constexpr std::size_t longestUserId = 1024;

    /// The record next to the journal at \p journalPath: its path with ".logins" behind it.
    [[nodiscard]] static std::string pathNextTo(std::string_view journalPath);

    /// \brief Opens the record at \p path, creating it, and takes the logins it holds that are
    /// within \p window before \p now. A login whose time lies ahead of \p now (a clock set back)
    /// is taken as made at \p now.
    /// \throws LoginRecordError when the file is not a regular file, or cannot be read or written
    LoginRecord(
        const std::string& path, std::chrono::seconds window, bool durable, Clock::time_point now, Limits limits = {});

    /// \brief What the file held that was not taken, as console lines; empty when it was all read.
    [[nodiscard]] const std::vector<std::string>& notesFromOpening() const { return m_notes; }

    /// \brief Records a successful login of \p userId from \p address at \p now.
    /// \return nothing when the file holds it, else why not ("logins: cannot ..."); a login
    ///         within the bounds counts until the server stops even then
    [[nodiscard]] std::optional<std::string> recordSuccess(
        std::string_view userId, std::string_view address, Clock::time_point now);

    /// \brief Whether \p userId logged in successfully from \p address within the window before \p now.
    [[nodiscard]] bool loggedIn(std::string_view userId, std::string_view address, Clock::time_point now) const;

    /// \brief Whether anyone has logged in successfully from \p address among the logins kept: a
    /// login from such an address is checked ahead of addresses never seen (LoginVerifier).
    [[nodiscard]] bool knowsAddress(std::string_view address) const;

    /// How long a login counts.
    [[nodiscard]] std::chrono::seconds window() const { return m_window; }
    /// Logins kept.
    [[nodiscard]] std::size_t size() const { return m_byKey.size(); }
    [[nodiscard]] const std::string& path() const { return m_path; }
    /// The file is read up to this much from its end, and written anew when it has grown to it.
    [[nodiscard]] std::size_t maxFileBytes() const { return 2 * m_limits.bytes; }

private:
    struct Login {
        /// The line's text behind the time: "ADDRESS USERID".
        std::string key;
        Clock::time_point at;
    };
    /// Oldest login first.
    using LoginList = std::list<Login>;

    /// Reads what the file holds; true when it holds anything that is not taken.
    [[nodiscard]] bool read(Clock::time_point now);
    /// Keeps a login, the newest of its key.
    void remember(std::string key, Clock::time_point at);
    /// Forgets the counts of the login with \p key, before it leaves m_logins.
    void forget(const std::string& key);
    /// Forgets the oldest logins while there are more than the bounds allow or they are out of the window.
    void forgetOld(Clock::time_point now);
    /// Writes the file anew with the logins kept; nothing when done, else why not.
    [[nodiscard]] std::optional<std::string> writeAnew();

    std::string m_path;
    std::chrono::seconds m_window;
    bool m_durable;
    Limits m_limits;
    LoginList m_logins;
    /// Keys view the keys in m_logins, whose elements never move.
    std::unordered_map<std::string_view, LoginList::iterator> m_byKey;
    /// How many kept logins each address has.
    std::unordered_map<std::string, std::size_t> m_loginsByAddress;
    /// Bytes of the kept logins' lines.
    std::size_t m_bytes = 0;
    /// Bytes of the file, as far as this record has written it.
    std::size_t m_fileBytes = 0;
    std::vector<std::string> m_notes;
    std::optional<Journal> m_file;
};

} // namespace talvenor::orderserver
