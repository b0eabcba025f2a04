#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace talvenor::orderserver {

class DatabaseUri;

/// \brief Loads the spill file \p path into the trades table (--load-spill), and removes it when
/// every line went in (or was there already); else it is rewritten, at once and whole (a new file
/// renamed over it), to hold only the lines that could not be loaded.
/// \return the console's lines about it
/// \throws SpillFileError, DatabaseError as loadSpillFile() does: the server does not start
[[nodiscard]] std::vector<std::string> loadSpillAtStart(
    const std::string& path, const DatabaseUri& uri, std::chrono::milliseconds patience);

/// \brief The console line that tells of reports left in the spill file \p path by an earlier
/// run, and how to load them; nothing when it holds none.
[[nodiscard]] std::optional<std::string> spillNotice(const std::string& path);

} // namespace talvenor::orderserver
