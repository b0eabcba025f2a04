#pragma once

#include "server/messages/tradereportcheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace talvenor::orderserver {

/// \brief A valid Trade report as the trades table keeps it: the journal's fields, the server
/// that received it and its key, the server's run and the report's number in that run.
struct TradeRow {
    std::string server;
    std::int64_t run = 0;
    std::int64_t report = 0;
    /// UTC, ISO 8601 with milliseconds, as utcTimestamp() writes it.
    std::string received;
    /// The sender's address:port.
    std::string peer;
    ReceivedTrade trade;

    friend bool operator==(const TradeRow&, const TradeRow&) = default;
};

/// \brief Whether PostgreSQL can keep the row's texts: its text type cannot hold U+0000, which a
/// Trade report's fields may.
[[nodiscard]] inline bool fitsDatabaseText(const TradeRow& row)
{
    const std::array<const std::string*, 6> texts{
        &row.server, &row.received, &row.peer, &row.trade.symbol, &row.trade.username, &row.trade.clientOrderId};
    return std::ranges::none_of(texts, [](const std::string* text) { return text->find('\0') != std::string::npos; });
}

} // namespace talvenor::orderserver
