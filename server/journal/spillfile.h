#pragma once

#include "server/journal/traderow.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace talvenor::orderserver {

class Journal;

/// \brief The file where a database journal puts the reports the database cannot take: one
/// spillRecord() a line, only ever appended to, each write made durable before it returns.
/// loadSpillFile() puts them into the trades table later, each once.
///
/// The file is opened when the first report comes, so a server whose database never fails
/// leaves none behind; that it can be is checked at once.
class SpillFile {
public:
    /// \brief Checks that the file at \p path can be opened for appending, making none when there
    /// is none (it is made and removed again).
    /// \throws SpillFileError "cannot open the spill file PATH for appending: why"
    explicit SpillFile(std::string path);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    /// \brief Appends \p rows and makes them durable.
    /// \return nothing when done, else why not; some of the rows may then be in the file
    ///         (loading it stores each once all the same)
    [[nodiscard]] std::optional<std::string> write(std::span<const TradeRow> rows);

    [[nodiscard]] const std::string& path() const { return m_path; }

    /// Reports in the file at \p path: its lines that are not empty; 0 when there is no such file.
    [[nodiscard]] static std::size_t reportsIn(const std::string& path);

private:
    std::string m_path;
    std::unique_ptr<Journal> m_file;
};

} // namespace talvenor::orderserver
