#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvenor::orderserver {

class DatabaseUri;

/// A spill file cannot be read; what() names it and the system's reason.
class SpillFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What loading a spill file into the trades table did.
struct SpillLoad {
    /// Rows added to the table.
    std::size_t added = 0;
    /// Rows the table held already: a file loaded before, or reports whose commit did go through.
    std::size_t alreadyStored = 0;
    /// \brief "line N: what is wrong" for each line not loaded; an empty line is not counted.
    std::vector<std::string> badLines;
    /// The numbers of those lines, counted from 1, in the same order.
    std::vector<std::size_t> badLineNumbers;
};

/// \brief Loads a spill file (see spillRecord()) into the trades table, a few thousand rows a
/// transaction, on a connection of its own. A row whose key the table holds already is skipped,
/// so loading a file twice stores nothing twice; a row the table refuses for good (SQLSTATE class
/// 22 or 23) is a bad line, and the rest is stored. The file is left as it is.
/// \throws SpillFileError when the file cannot be read; DatabaseError when the database fails,
///         saying how many rows had been added (they stay, and loading again is safe)
SpillLoad loadSpillFile(const std::string& path, const DatabaseUri& uri, std::chrono::milliseconds patience);

} // namespace talvenor::orderserver
