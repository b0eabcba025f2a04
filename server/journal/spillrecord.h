#pragma once

#include "server/journal/traderow.h"

#include <string>
#include <string_view>
#include <variant>

namespace talvenor::orderserver {

/// \brief One line of a spill file, newline included: the journal's record of the report (see
/// journalRecord()) with its key behind, "server", "run" and "report", so that loading the file
/// into the trades table again, or loading a report the table already holds, stores nothing twice.
[[nodiscard]] std::string spillRecord(const TradeRow& row);

/// \brief Reads one line of a spill file, without its newline: a JSON object with exactly the
/// keys spillRecord() writes, each once, in any order, with values the trades table takes.
/// \return the row, or what is wrong with the line (it quotes nothing of it)
[[nodiscard]] std::variant<TradeRow, std::string> readSpillRecord(std::string_view line);

} // namespace talvenor::orderserver
