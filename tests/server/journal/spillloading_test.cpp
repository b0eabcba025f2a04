/*
 * Tests loading a spill file of one-line JSON records into the test database. loadSpillFile counts
 * the rows added and those already stored, and lists the lines it could not read. loadSpillAtStart
 * reports in console lines and rewrites the file so that it keeps only the lines that failed. The
 * fixture writes and reads a temporary file named by process id and removes it after each test,
 * and loading twice is checked to store nothing twice, including rows a journal transaction may or
 * may not have committed.
 */
#include "server/journal/databasejournal.h"
#include "server/journal/spillloading.h"
#include "server/journal/spillrecord.h"
#include "server/journal/spillstart.h"

#include "tests/server/postgres/testdatabase.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace talvenor::orderserver {
namespace {

// Builds a spilled row for server "desk-1", run 7 and the given report number, with a fixed trade
// whose symbol can be changed.
TradeRow row(std::int64_t report, std::string symbol = "ABC")
{
    return TradeRow{"desk-1", 7, report, "2026-12-11T11:51:30.302Z", "127.0.0.1:1",
        ReceivedTrade{Side::Sell, std::move(symbol), 100, 12.5, "trader", "trader009Q7001"}};
}

class SpillLoading : public test::DatabaseTest {
protected:
    void TearDown() override { std::filesystem::remove(m_path); }

    // Binary mode lets every byte, carriage returns included, reach the file unchanged.
    void write(const std::string& text) const { std::ofstream(m_path, std::ios::binary) << text; }
    [[nodiscard]] std::string read() const
    {
        std::ifstream file(m_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    SpillLoad load() { return loadSpillFile(m_path, DatabaseUri(test::testDatabaseUri()), test::patience); }

    // The process id in the name keeps test processes that run at the same time from sharing a
    // file.
    const std::string m_path
        = (std::filesystem::temp_directory_path() / ("spillloading_test." + std::to_string(::getpid()))).string();
};

TEST_F(SpillLoading, loadsEveryGoodLineOnceAndNamesTheBadOnes)
{
    const std::vector<TradeRow> rows{row(1, "A\"B"), row(2, "\xF0\x9F\x93\x88"), row(3), row(4)};
    // Lines 2 (empty), 3, 4 (cut off), 5 (ended with CRLF), 6 (no end in sight), 7 (line 1 again),
    // 8 (its newline lost).
    const auto withoutNewline = [](const TradeRow& spilled) {
        const std::string record = spillRecord(spilled);
        return record.substr(0, record.size() - 1);
    };
    write(spillRecord(rows[0]) + "\n" + spillRecord(rows[1]) + "{\"received\":\n" + withoutNewline(rows[2]) + "\r\n"
        + std::string(70000, 'x') + "\n" + spillRecord(rows[0]) + withoutNewline(rows[3]));

    const SpillLoad first = load();
    EXPECT_EQ(first.added, 4U);
    EXPECT_EQ(first.alreadyStored, 1U);
    EXPECT_EQ(first.badLines,
        (std::vector<std::string>{
            "line 4: the value of \"received\" is not a string or a number", "line 6: longer than 65536 bytes"}));
    EXPECT_EQ(tradeRows(), rows);

    // Loaded again, say after a crash half-way: nothing twice.
    const SpillLoad again = load();
    EXPECT_EQ(again.added, 0U);
    EXPECT_EQ(again.alreadyStored, 5U);
    EXPECT_EQ(tradeRows(), rows);
}

TEST_F(SpillLoading, reportsTakenDuringATransactionAreStoredOnceWhateverBecameOfIt)
{
    asio::io_context context;
    DatabaseJournal journal(context, DatabaseUri(test::testDatabaseUri()), "desk-1", {});
    std::vector<TradeRow> rows;
    for (int i = 0; i < 100; ++i) {
        // number gives each trade its server, run and report, so the 100 rows are distinct
        // reports.
        rows.push_back(journal.number("2026-12-11T11:51:30.302Z", "127.0.0.1:1", row(0).trade));
        ASSERT_TRUE(journal.add(rows.back()));
    }
    journal.endPass();
    // The transaction is under way, and may or may not commit: its answer is never read.
    ASSERT_EQ(journal.takeWaiting(), rows);
    journal.close();
    context.run();

    std::string spill;
    for (const TradeRow& taken : rows)
        spill += spillRecord(taken);
    write(spill);
    const SpillLoad loaded = load();
    // Whether the transaction committed or not, each of the 100 rows ends up either added or
    // already stored, and the table holds each of them once.
    EXPECT_EQ(loaded.added + loaded.alreadyStored, rows.size());
    EXPECT_EQ(tradeRows(), rows);
}

TEST_F(SpillLoading, loadingAtStartLeavesOnlyTheLinesThatCouldNotBeLoaded)
{
    // A row the table refuses for good, found among the good ones of its transaction.
    execute("ALTER TABLE trades ADD CONSTRAINT no_poison CHECK (symbol <> 'POISON')");
    const std::string poison = spillRecord(row(4, "POISON"));
    const std::string unstorable = spillRecord(row(2, std::string("A\0B", 3)));
    const std::string overlong = std::string(70000, 'x') + "\n";
    const std::string cutOff = "{\"received\":";
    write(spillRecord(row(1)) + poison + unstorable + overlong + spillRecord(row(3)) + cutOff);

    const std::string said = "database: loaded the spill file " + m_path;
    const std::vector<std::string> lines
        = loadSpillAtStart(m_path, DatabaseUri(test::testDatabaseUri()), test::patience);
    // One summary line, then one line for each of the four lines that failed.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0],
        said
            + ": 2 reports added, 0 were in the database already; 4 lines could not be loaded, and the file now "
              "holds only them:");
    EXPECT_TRUE(lines[1].starts_with("database: " + m_path
        + " line 2: the database refuses it: 23514 new row for relation \"trades\" violates check constraint "
          "\"no_poison\""))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("database: " + m_path + " line 3: ")) << lines[2];
    EXPECT_EQ(tradeRows(), (std::vector<TradeRow>{row(1), row(3)}));
    // Each kept whole and in order, the last given the newline it lacked; nothing left beside it.
    const std::string left = poison + unstorable + overlong + cutOff + "\n";
    EXPECT_EQ(read(), left);
    // No file with .rewrite in its name is left beside it, and the rewritten file gives others no
    // access.
    EXPECT_FALSE(std::filesystem::exists(m_path + ".rewrite"));
    EXPECT_EQ(std::filesystem::status(m_path).permissions() & std::filesystem::perms::others_all,
        std::filesystem::perms::none);

    // Loaded again, it adds nothing and still names only those lines.
    const std::vector<std::string> again
        = loadSpillAtStart(m_path, DatabaseUri(test::testDatabaseUri()), test::patience);
    // The refused rows were never stored, so a second load counts them neither as added nor as
    // already in the database.
    EXPECT_EQ(again.at(0),
        said
            + ": 0 reports added, 0 were in the database already; 4 lines could not be loaded, and the file now "
              "holds only them:");
    EXPECT_EQ(read(), left);
}

// Loading a file that is not there throws SpillFileError naming the file and the system's reason.
TEST_F(SpillLoading, fileThatCannotBeReadIsNamed)
{
    EXPECT_EQ(test::thrownMessage<SpillFileError>([&] { (void)load(); }),
        "cannot read the spill file " + m_path + ": No such file or directory");
}

} // namespace
} // namespace talvenor::orderserver
