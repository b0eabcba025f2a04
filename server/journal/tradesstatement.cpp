#include "server/journal/tradesstatement.h"

#include "server/database/databaseconnection.h"
#include "server/database/schema.h"

#include <charconv>

namespace talvenor::orderserver {

namespace {

// A row already there is a report sent again after a commit whose answer was lost.
constexpr const char* insertSql
    = "INSERT INTO trades (run, report, server, received, peer, side, symbol, volume, price, username, "
      "client_order_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (run, report) DO NOTHING";

// to_chars writes the shortest text that reads back as the same number, as the journal does.
template <typename Number> const char* write(std::array<char, 32>& text, Number number)
{
    std::to_chars(text.data(), text.data() + text.size() - 1, number);
    return text.data();
}

} // namespace

void prepareTradesInsert(DatabaseConnection& connection, std::chrono::milliseconds patience)
{
    // A database whose default is not to wait for the disk would make "durable" a lie.
    (void)connection.run("SELECT set_config('synchronous_commit', 'on', false) "
                         "WHERE current_setting('synchronous_commit') = 'off'",
        {}, patience);
    prepareOn(connection, "trades", tradesInsertName, insertSql, patience);
    requirePrivilege(connection, "trades", "INSERT", patience);
    // The key ON CONFLICT names is looked for when the statement is planned, not when it is prepared.
    planOn(connection, "trades",
        std::string("EXPLAIN EXECUTE ") + tradesInsertName
            + "(1, 1, '', '2026-01-01T00:00:00.000Z', '', 0, '', 1, 1, '', '')",
        patience);
}

TradesInsertParameters::TradesInsertParameters(const TradeRow& row)
    : m_values{write(m_numbers[0], row.run), write(m_numbers[1], row.report), row.server.c_str(), row.received.c_str(),
        row.peer.c_str(), row.trade.side == Side::Sell ? "1" : "0", row.trade.symbol.c_str(),
        write(m_numbers[2], row.trade.volume), write(m_numbers[3], row.trade.price), row.trade.username.c_str(),
        row.trade.clientOrderId.c_str()}
{
}

} // namespace talvenor::orderserver
