/*
 * Reads a spill file in 64 KiB chunks, cuts it into lines numbered from 1, and passes each line to
 * SpillLoader. SpillLoader parses each line with readSpillRecord() and keeps the rows, with their
 * line numbers, until rowsInATransaction are held. It then inserts them on its own connection with
 * the prepared trades statement. A batch the database refuses for good is halved until each
 * refused row stands alone and becomes a bad line; any other database error ends the load.
 * finish() stores the last batch and returns the counts, with the bad lines in file order.
 */
#include "server/journal/spillloading.h"

#include "server/database/databaseconnection.h"
#include "server/database/databaseerror.h"
#include "server/journal/spillrecord.h"
#include "server/journal/tradesstatement.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <span>
#include <variant>

namespace talvenor::orderserver {

namespace {

// line() stores a full batch at once, so one insert carries at most this many rows; finding a
// single refused row takes about 13 halvings (5000, 2500, … 1).
constexpr std::size_t rowsInATransaction = 5000;
// A spill line is a few hundred bytes; a longer one is not a spill file's.
constexpr std::size_t longestLine = 64 * 1024;

class SpillLoader {
public:
    SpillLoader(const DatabaseUri& uri, std::chrono::milliseconds patience)
        : m_connection(DatabaseConnection::open(uri, patience)), m_patience(patience)
    {
        prepareTradesInsert(m_connection, true, m_patience);
    }

    void line(std::size_t number, std::string_view text)
    {
        // The carriage return of a CRLF file is dropped before the empty test, so a line holding
        // only "\r" is skipped and never named as bad.
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        if (text.empty())
            return;
        auto read = readSpillRecord(text);
        if (auto* problem = std::get_if<std::string>(&read)) {
            bad(number, *problem);
            return;
        }
        m_rows.push_back(std::move(std::get<TradeRow>(read)));
        m_lineNumbers.push_back(number);
        // Tested after each push, so a batch never grows past rowsInATransaction; m_rows and
        // m_lineNumbers grow together, index for index.
        if (m_rows.size() == rowsInATransaction)
            store();
    }

    void tooLong(std::size_t number) { bad(number, "longer than " + std::to_string(longestLine) + " bytes"); }

    SpillLoad finish()
    {
        store();
        // Lines the table refused are found after the lines read after them: put all in file order.
        std::vector<std::size_t> order(m_load.badLines.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::ranges::stable_sort(order, {}, [this](std::size_t i) { return m_load.badLineNumbers[i]; });
        SpillLoad load{m_load.added, m_load.alreadyStored, {}, {}};
        for (const std::size_t i : order) {
            load.badLines.push_back(std::move(m_load.badLines[i]));
            load.badLineNumbers.push_back(m_load.badLineNumbers[i]);
        }
        return load;
    }

private:
    void bad(std::size_t number, const std::string& problem)
    {
        m_load.badLines.push_back("line " + std::to_string(number) + ": " + problem);
        m_load.badLineNumbers.push_back(number);
    }

    void store()
    {
        if (m_rows.empty())
            return;
        try {
            storeOrSplit(0, m_rows.size());
        } catch (const DatabaseError& error) {
            // Earlier batches stay in the table, so the count of rows added so far goes into the
            // message; the exception leaves loadSpillFile() and the loader with it.
            throw DatabaseError(std::string(error.what()) + " (after " + std::to_string(m_load.added)
                + " rows added; loading the file again adds only what is missing)");
        }
        // Cleared only once the whole batch is settled, because storeOrSplit() reaches both
        // vectors by position.
        m_rows.clear();
        m_lineNumbers.clear();
    }

    // Rows the table refuses for good are found by halves and named as bad lines; the rest go in.
    void storeOrSplit(std::size_t first, std::size_t count)
    {
        try {
            const TradesInsertParameters parameters(std::span<const TradeRow>(m_rows).subspan(first, count));
            const auto values = parameters.values();
            const DatabaseResult result
                = m_connection.runPrepared(tradesInsertName, std::span<const char* const>(values), m_patience);
            // PQcmdTuples gives the inserted-row count as text; rows whose key the table holds are
            // not counted. A batch of 5000 that reports 4990 adds 4990 to added and 10 to
            // alreadyStored.
            const std::size_t added = std::strtoull(PQcmdTuples(result.get()), nullptr, 10);
            m_load.added += added;
            m_load.alreadyStored += count - added;
        } catch (const DatabaseError& error) {
            // Only a lasting refusal is worth splitting; any other error goes to store(), which
            // adds the count so far.
            if (!refusedForGood(error.sqlState()))
                throw;
            if (count == 1) {
                bad(m_lineNumbers[first], "the database refuses it: " + error.sqlState() + " " + error.what());
                return;
            }
            // The first half gets count / 2 and the second the rest, so 5 splits into 2 and 3; a
            // half that goes through keeps its rows even when the other half fails.
            storeOrSplit(first, count / 2);
            storeOrSplit(first + count / 2, count - count / 2);
        }
    }

    DatabaseConnection m_connection;
    std::chrono::milliseconds m_patience;
    std::vector<TradeRow> m_rows;
    /// The line each of m_rows came from.
    std::vector<std::size_t> m_lineNumbers;
    SpillLoad m_load;
};

} // namespace

SpillLoad loadSpillFile(const std::string& path, const DatabaseUri& uri, std::chrono::milliseconds patience)
{
    // Opened before connecting, so an unreadable file fails with SpillFileError before the
    // database is reached.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw SpillFileError("cannot read the spill file " + path + ": " + std::strerror(errno));
    SpillLoader loader(uri, patience);

    std::string line;
    std::size_t number = 1;
    bool overlong = false;
    // A line can span reads: line gathers its pieces across chunks until a newline ends it.
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        std::string_view chunk(buffer, count);
        while (!chunk.empty()) {
            const std::size_t newline = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, newline);
            // Once a line would pass longestLine, its text is dropped and the rest skipped up to
            // the next newline, so memory stays bounded. A 70000-byte line gives a first piece of
            // 65536 bytes, which is allowed; the second piece passes the limit, and tooLong()
            // names the line.
            if (!overlong && line.size() + piece.size() > longestLine) {
                overlong = true;
                line.clear();
            }
            if (!overlong)
                line += piece;
            if (newline == std::string_view::npos)
                break;
            if (overlong)
                loader.tooLong(number);
            else
                loader.line(number, line);
            line.clear();
            // Reset for each line, so only the overlong line is lost, and it still counts in the
            // numbering.
            overlong = false;
            ++number;
            chunk.remove_prefix(newline + 1);
        }
    }
    // fread returns 0 both at end of file and on error; ferror tells them apart.
    if (std::ferror(file.get()))
        throw SpillFileError("cannot read the spill file " + path + ": " + std::strerror(errno));
    // A last line without its newline is loaded when it is whole: only its end was cut.
    if (overlong)
        loader.tooLong(number);
    else
        loader.line(number, line);
    // finish() stores the last batch, which is smaller than a full one.
    return loader.finish();
}

} // namespace talvenor::orderserver
