#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// The database cannot be reached or used; what() says which and why, and never holds a password.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// \brief One of libpq's messages on one line: its lines joined with blanks, runs of blanks
/// (libpq writes "FATAL:  ...") made one, the newline at its end dropped.
[[nodiscard]] std::string databaseMessage(std::string_view message);

} // namespace talvenor::orderserver
