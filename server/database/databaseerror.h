#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

struct pg_result;

namespace talvenor::orderserver {

/// The database cannot be reached or used; what() says which and why, and never holds a password.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// \brief One of libpq's messages on one line: its lines joined with blanks, runs of blanks
/// (libpq writes "FATAL:  ...") made one, the newline at its end dropped.
[[nodiscard]] std::string databaseMessage(std::string_view message);

/// \brief What the database said about a failed statement: its primary message ("relation
/// \"trades\" does not exist"), or libpq's whole text when there is none.
[[nodiscard]] std::string resultMessage(const pg_result* result);

} // namespace talvenor::orderserver
