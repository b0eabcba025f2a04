#pragma once

#include "server/journal/traderow.h"

#include <array>
#include <chrono>

namespace talvenor::orderserver {

class DatabaseConnection;

/// The name of the prepared statement that stores one row in the trades table.
inline constexpr const char* tradesInsertName = "talvenor_trade";

/// \brief Makes a connection ready to store trades: commits that wait for the disk, and the
/// statement prepared, which checks that the table fits it and that this user may insert.
/// \throws DatabaseError naming what is missing
void prepareTradesInsert(DatabaseConnection& connection, std::chrono::milliseconds patience);

/// \brief The statement's parameters for one row, in libpq's text form; they point into the row,
/// which must outlive them.
class TradesInsertParameters {
public:
    explicit TradesInsertParameters(const TradeRow& row);
    [[nodiscard]] const std::array<const char*, 11>& values() const { return m_values; }

private:
    std::array<std::array<char, 32>, 4> m_numbers{};
    std::array<const char*, 11> m_values{};
};

} // namespace talvenor::orderserver
