#pragma once

#include <chrono>
#include <string>

namespace talvenor::orderserver {

class DatabaseUri;

/// \brief Makes the server's tables that are missing in the database at \p uri (--init-database).
/// \return the line that says which it made, or that every one was there already
/// \throws DatabaseError when the database cannot be reached or the tables cannot be made
[[nodiscard]] std::string initDatabase(const DatabaseUri& uri, std::chrono::milliseconds patience);

} // namespace talvenor::orderserver
