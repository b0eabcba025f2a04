#include "server/journal/tradesstatement.h"

#include "server/database/databaseconnection.h"
#include "server/database/schema.h"

#include <charconv>

namespace talvenor::orderserver {

namespace {

// One statement for a whole transaction's rows: the database then does a row's work, not a
// statement's, for each report. A row already there is a report sent again after a commit whose
// answer was lost.
constexpr const char* insertSql
    = "INSERT INTO trades (run, report, server, received, peer, side, symbol, volume, price, username, "
      "client_order_id) SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::text[], $4::timestamptz[], $5::text[], "
      "$6::smallint[], $7::text[], $8::bigint[], $9::float8[], $10::text[], $11::text[]) "
      "ON CONFLICT (run, report) DO NOTHING";

// An element of an array literal: always quoted, so that no text reads as NULL, with quotes and
// backslashes escaped; the texts hold no U+0000 (see fitsDatabaseText()).
void appendElement(std::string& array, std::string_view text)
{
    if (array.size() > 1)
        array.push_back(',');
    array.push_back('"');
    for (const char c : text) {
        if (c == '"' || c == '\\')
            array += '\\';
        array += c;
    }
    array.push_back('"');
}

// to_chars writes the shortest text that reads back as the same number, as the journal does.
template <typename Number> void appendNumber(std::string& array, Number number)
{
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), number).ptr;
    appendElement(array, std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
}

} // namespace

void prepareTradesInsert(DatabaseConnection& connection, bool durable, std::chrono::milliseconds patience)
{
    requireUtf8Database(connection);
    // A database whose default is not to wait for the disk would make "durable" a lie; settings
    // that wait for more ("remote_apply") stay.
    (void)connection.run(durable ? "SELECT set_config('synchronous_commit', 'on', false) "
                                   "WHERE current_setting('synchronous_commit') = 'off'"
                                 : "SET synchronous_commit = off",
        {}, patience);
    prepareOn(connection, "trades", tradesInsertName, insertSql, patience);
    requirePrivilege(connection, "trades", "INSERT", patience);
    // The key ON CONFLICT names is looked for when the statement is planned, not when it is prepared.
    planOn(connection, "trades",
        std::string("EXPLAIN EXECUTE ") + tradesInsertName
            + "('{1}', '{1}', '{\"\"}', '{\"2026-01-01T00:00:00.000Z\"}', '{\"\"}', '{0}', '{\"\"}', '{1}', '{1}', "
              "'{\"\"}', '{\"\"}')",
        patience);
}

TradesInsertParameters::TradesInsertParameters(std::span<const TradeRow> rows)
{
    for (std::string& array : m_arrays) {
        array.reserve(rows.size() * 24);
        array.push_back('{');
    }
    for (const TradeRow& row : rows) {
        appendNumber(m_arrays[0], row.run);
        appendNumber(m_arrays[1], row.report);
        appendElement(m_arrays[2], row.server);
        appendElement(m_arrays[3], row.received);
        appendElement(m_arrays[4], row.peer);
        appendElement(m_arrays[5], row.trade.side == Side::Sell ? "1" : "0");
        appendElement(m_arrays[6], row.trade.symbol);
        appendNumber(m_arrays[7], row.trade.volume);
        appendNumber(m_arrays[8], row.trade.price);
        appendElement(m_arrays[9], row.trade.username);
        appendElement(m_arrays[10], row.trade.clientOrderId);
    }
    for (std::string& array : m_arrays)
        array.push_back('}');
}

std::array<const char*, 11> TradesInsertParameters::values() const
{
    std::array<const char*, 11> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = m_arrays[i].c_str();
    return values;
}

} // namespace talvenor::orderserver
