#pragma once

#include "server/journal/traderow.h"

#include <array>
#include <chrono>
#include <span>
#include <string>

namespace talvenor::orderserver {

class DatabaseConnection;

/// The name of the prepared statement that stores rows in the trades table.
inline constexpr const char* tradesInsertName = "talvenor_trades";

/// \brief Makes a connection ready to store trades: commits that wait for the disk when
/// \p durable, or that do not, and the statement prepared, which checks that the table fits it
/// and that this user may insert.
/// \throws DatabaseError naming what is missing
void prepareTradesInsert(DatabaseConnection& connection, bool durable, std::chrono::milliseconds patience);

/// \brief The statement's parameters for a run of rows in libpq's text form: one array a column,
/// so that one statement stores them all. The statement's row count is the rows it added; a row
/// whose key the table holds already is skipped.
class TradesInsertParameters {
public:
    explicit TradesInsertParameters(std::span<const TradeRow> rows);
    /// Points into this object, which must outlive the values.
    [[nodiscard]] std::array<const char*, 11> values() const;

private:
    std::array<std::string, 11> m_arrays;
};

} // namespace talvenor::orderserver
