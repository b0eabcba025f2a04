#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct pg_result;

namespace talvenor::orderserver {

/// The database cannot be reached or used; what() says which and why, and never holds a password.
class DatabaseError : public std::runtime_error {
public:
    /// \param sqlState the database's code for a statement it refused ("23514"); empty otherwise
    explicit DatabaseError(const std::string& what, std::string sqlState = {})
        : std::runtime_error(what), m_sqlState(std::move(sqlState))
    {
    }

    [[nodiscard]] const std::string& sqlState() const { return m_sqlState; }

private:
    std::string m_sqlState;
};

/// \brief Whether a statement refused with \p sqlState would be refused again whatever the
/// moment: a data exception (class 22) or an integrity constraint violation (class 23) comes from
/// the rows themselves.
[[nodiscard]] bool refusedForGood(std::string_view sqlState);

/// \brief One of libpq's messages on one line: its lines joined with blanks, runs of blanks
/// (libpq writes "FATAL:  ...") made one, the newline at its end dropped.
[[nodiscard]] std::string databaseMessage(std::string_view message);

/// \brief What the database said about a failed statement: its primary message ("relation
/// \"trades\" does not exist"), or libpq's whole text when there is none.
[[nodiscard]] std::string resultMessage(const pg_result* result);

} // namespace talvenor::orderserver
