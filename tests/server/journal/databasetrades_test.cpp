/*
 * Tests DatabaseTrades against a live test database. Each test starts it through the fixture,
 * hands it reports with keep and closes a pass with endPass. It then spins the io_context until
 * the console pipe, the recorded events or the pause, resume and full callbacks show the expected
 * outcome. The console writes into a nonblocking pipe that the fixture reads back, and a
 * per-process temporary folder holds the spill file, which spilledRows parses through
 * readSpillRecord. TearDown finishes any running DatabaseTrades before the console it was given is
 * destroyed, and it resumes the database in case a test halted it.
 */
#include "server/journal/databasetrades.h"

#include "server/console/console.h"
#include "server/console/eventlog.h"
#include "server/journal/spillloading.h"
#include "server/journal/spillrecord.h"
#include "tests/server/postgres/testdatabase.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

// The server's own lines, as TradeJournal would stage them.
class RecordedEvents final : public EventLog {
public:
    // Keeps only the text and drops the first argument, so said searches every line that was
    // staged.
    void event(std::string_view, std::string_view text) override { lines.emplace_back(text); }
    [[nodiscard]] bool said(std::string_view text) const
    {
        // Matches a substring anywhere in any line, so a test can check one clause of a longer
        // message.
        return std::ranges::any_of(lines, [text](const std::string& line) { return line.find(text) != npos; });
    }

    std::vector<std::string> lines;

private:
    static constexpr auto npos = std::string::npos;
};

class DatabaseTradesTest : public test::DatabaseTest {
protected:
    void SetUp() override
    {
        test::DatabaseTest::SetUp();
        int ends[2] = {-1, -1};
        // O_CLOEXEC keeps both pipe ends out of any process started with exec.
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        m_consoleRead = ends[0];
        m_consoleWrite = ends[1];
        ::fcntl(m_consoleRead, F_SETFL, O_NONBLOCK);
        m_console.emplace(m_context, m_consoleWrite);
        // The process id in the folder name keeps test processes that run side by side from
        // sharing one spill file.
        m_folder = std::filesystem::temp_directory_path() / ("databasetrades_test." + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }

    void TearDown() override
    {
        // The order matters: DatabaseTrades is finished and destroyed before the Console it was
        // handed is reset just below.
        if (m_trades) {
            m_trades->finishAtStop([](const std::string&) {});
            m_trades.reset();
        }
        m_console.reset();
        ::close(m_consoleRead);
        ::close(m_consoleWrite);
        std::filesystem::remove_all(m_folder);
        // If a test halted the database and then failed an assertion, this still leaves the
        // database running for the next test.
        test::resumeTestDatabase();
    }

    // Retries come quickly, so that a test waits for the database, not for the back-off.
    void start(WaitingBound bound = {})
    {
        m_trades.emplace(m_context, DatabaseUri(test::testDatabaseUri()), "desk-1", *m_console, spillPath(),
            DatabaseJournalSettings{true, test::patience, 5ms, 50ms}, bound);
        // Wires the three callbacks: pauses and resumes are counted, and the reason for a full
        // stop is kept in m_full.
        m_trades->attach(m_events,
            {[this] { ++m_pauses; }, [this] { ++m_resumes; }, [this](const std::string& why) { m_full = why; }});
    }

    static ReceivedReport report(std::int64_t volume, std::string symbol = "ABC")
    {
        // Time and peer are fixed, so reports differ only by volume and symbol; the last field,
        // "trade N", is the text tests later find on the console followed by a newline.
        return {"2026-12-11T11:51:30.302Z", "127.0.0.1:43610",
            ReceivedTrade{Side::Buy, std::move(symbol), volume, 12.5, "trader", "trader009Q7001"},
            "trade " + std::to_string(volume)};
    }

    void keepPass(std::int64_t from, std::int64_t count)
    {
        // Keeps volumes from through from + count - 1; for example, keepPass(6, 3) keeps 6, 7 and
        // 8 and then closes the pass.
        for (std::int64_t volume = from; volume < from + count; ++volume)
            m_trades->keep(report(volume));
        m_trades->endPass();
    }

    [[nodiscard]] bool runUntil(const std::function<bool()>& done)
    {
        // A one-minute cap makes a stuck test fail instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            // Runs at most one ready handler, waiting up to 20ms, and then checks done again.
            m_context.run_one_for(20ms);
        }
        return true;
    }

    // What the console has written so far.
    std::string console()
    {
        char buffer[65536];
        ssize_t count = 0;
        // Appends to m_consoleText, so each call returns everything written since SetUp, not only
        // the new bytes.
        while ((count = ::read(m_consoleRead, buffer, sizeof buffer)) > 0)
            m_consoleText.append(buffer, static_cast<std::size_t>(count));
        return m_consoleText;
    }

    [[nodiscard]] std::string spillPath() const { return (m_folder / "trades.spill.jsonl").string(); }

    std::vector<TradeRow> spilledRows() const
    {
        std::vector<TradeRow> rows;
        std::ifstream file(spillPath());
        for (std::string line; std::getline(file, line);) {
            auto read = readSpillRecord(line);
            // Every line must parse as a TradeRow; a line that does not is reported with its text
            // and skipped.
            EXPECT_TRUE(std::holds_alternative<TradeRow>(read)) << line;
            if (auto* row = std::get_if<TradeRow>(&read))
                rows.push_back(*row);
        }
        return rows;
    }

    asio::io_context m_context;
    int m_consoleRead = -1;
    int m_consoleWrite = -1;
    std::string m_consoleText;
    std::optional<Console> m_console;
    std::filesystem::path m_folder;
    RecordedEvents m_events;
    int m_pauses = 0;
    int m_resumes = 0;
    std::optional<std::string> m_full;
    // Kept optional so that start can build it late and TearDown can finish it only if a test
    // started one.
    std::optional<DatabaseTrades> m_trades;
};

TEST_F(DatabaseTradesTest, eachPassIsOneTransactionAndItsLinesFollowTheCommit)
{
    start();
    keepPass(1, 5);
    // Waits for the last line of the pass; because lines follow the commit, all five rows must be
    // in the table by then.
    ASSERT_TRUE(runUntil([this] { return console().find("trade 5\n") != std::string::npos; }));
    // The rows of one transaction share the id of the transaction that inserted them.
    EXPECT_EQ(query("SELECT count(*), count(DISTINCT xmin::text), min(server) FROM trades"),
        (std::vector<std::vector<std::string>>{{"5", "1", "desk-1"}}));
    // A second pass adds a second transaction: 8 rows with 2 distinct xmin values.
    keepPass(6, 3);
    ASSERT_TRUE(runUntil([this] { return console().find("trade 8\n") != std::string::npos; }));
    EXPECT_EQ(query("SELECT count(*), count(DISTINCT xmin::text) FROM trades"),
        (std::vector<std::vector<std::string>>{{"8", "2"}}));
    EXPECT_EQ(console(), "trade 1\ntrade 2\ntrade 3\ntrade 4\ntrade 5\ntrade 6\ntrade 7\ntrade 8\n");
    EXPECT_EQ(m_pauses, 0);
}

TEST_F(DatabaseTradesTest, databaseAwayPausesTheListenerAndLinesWaitUntilTheReportsAreIn)
{
    start();
    // Halted before the pass, so its commit cannot succeed until the database is resumed.
    test::haltTestDatabase();
    keepPass(1, 3);
    ASSERT_TRUE(runUntil([this] { return m_pauses == 1; }));
    EXPECT_TRUE(m_events.said("3 reports waiting in memory, new connections refused")) << m_events.lines.back();
    // No line appears while the reports are not yet stored.
    EXPECT_EQ(console(), "");

    test::resumeTestDatabase();
    ASSERT_TRUE(runUntil([this] { return m_resumes == 1; }));
    EXPECT_EQ(console(), "trade 1\ntrade 2\ntrade 3\n");
    // Count and distinct report count are equal, so retrying the pass left no duplicate rows.
    EXPECT_EQ(query("SELECT count(*), count(DISTINCT report) FROM trades"),
        (std::vector<std::vector<std::string>>{{"3", "3"}}));
    EXPECT_EQ(m_pauses, 1);
}

TEST_F(DatabaseTradesTest, reportsBeyondTheBoundGoToTheSpillFile)
{
    // A bound of 4 reports with a byte limit of 64 << 20 (67108864), so only the report count is
    // reached here.
    start(WaitingBound{4, std::size_t{64} << 20});
    for (std::int64_t volume = 1; volume <= 4; ++volume)
        m_trades->keep(report(volume));

    // Read before endPass: the fourth keep reached the bound and wrote all four reports to the
    // spill file during keep itself.
    const std::vector<TradeRow> spilled = spilledRows();
    ASSERT_EQ(spilled.size(), 4U);
    EXPECT_EQ(spilled[3].trade.volume, 4);
    EXPECT_EQ(spilled[3].server, "desk-1");
    EXPECT_TRUE(m_events.said("4 reports waiting for the database, as many as the server keeps in memory; 4 reports "
                              "written to the spill file "
        + spillPath()));
    m_trades->endPass();
    // Lines for spilled reports still appear once the pass ends.
    EXPECT_TRUE(runUntil([this] { return console() == "trade 1\ntrade 2\ntrade 3\ntrade 4\n"; }));

    // The next reports go to the database again.
    keepPass(5, 1);
    ASSERT_TRUE(runUntil([this] { return console().find("trade 5\n") != std::string::npos; }));
    // Only volume 5 is in the table, because 1 through 4 went to the spill file.
    EXPECT_EQ(query("SELECT volume FROM trades"), (std::vector<std::vector<std::string>>{{"5"}}));
    EXPECT_FALSE(m_full);
}

TEST_F(DatabaseTradesTest, textTheTableCannotHoldGoesToTheSpillFileWithALine)
{
    start();
    // Built with an explicit length of 3, so the string keeps the embedded NUL instead of ending
    // at it.
    m_trades->keep(report(1, std::string("A\0B", 3)));
    keepPass(2, 1);
    ASSERT_TRUE(runUntil([this] { return console().find("trade 2\n") != std::string::npos; }));

    // The refused report's line still appears alongside the stored one.
    EXPECT_NE(console().find("trade 1\n"), std::string::npos);
    EXPECT_TRUE(m_events.said("holds U+0000, which the database cannot keep; 1 reports written to the spill file"));
    // The spill file keeps the text as it came; loading it refuses that line by name.
    std::ifstream file(spillPath());
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_NE(line.find(R"("symbol":"A\u0000B")"), std::string::npos) << line;
    EXPECT_EQ(query("SELECT volume FROM trades"), (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST_F(DatabaseTradesTest, spillFileThatCannotBeWrittenStopsTheServerAndKeepsTheReportsForStandardError)
{
    // A bound of two reports, so the second keep reaches it.
    start(WaitingBound{2, std::size_t{64} << 20});
    // Taken away after the start, which found it fine.
    std::filesystem::create_directories(spillPath());
    m_trades->keep(report(1));
    m_trades->keep(report(2));

    // m_full is set during keep itself, so no runUntil is needed.
    ASSERT_TRUE(m_full);
    EXPECT_EQ(*m_full, "2 reports neither in the database nor in the spill file " + spillPath());
    ASSERT_EQ(m_trades->notKept().size(), 2U);
    EXPECT_NE(m_trades->notKept().oldest().record.find(R"("volume":1,)"), std::string::npos);
    EXPECT_TRUE(m_events.said("cannot open the spill file " + spillPath())) << m_events.lines.back();
    // Not kept, so not shown as kept.
    m_trades->endPass();
    // poll runs every ready handler without waiting and returns 0 once none are left.
    while (m_context.poll() > 0) { }
    EXPECT_EQ(console(), "");
}

TEST_F(DatabaseTradesTest, loneReportTheSpillFileCannotTakeIsHeldForTheStopAndTheServerGoesOn)
{
    start();
    // Here the default bound is used, so one unkept report stays below it.
    std::filesystem::create_directories(spillPath());
    m_trades->keep(report(1, std::string("A\0B", 3)));
    keepPass(2, 1);
    ASSERT_TRUE(runUntil([this] { return console().find("trade 2\n") != std::string::npos; }));

    // A single report that neither the table nor the spill file takes does not stop the server.
    EXPECT_FALSE(m_full);
    ASSERT_EQ(m_trades->notKept().size(), 1U);
    EXPECT_NE(m_trades->notKept().oldest().record.find(R"("volume":1,)"), std::string::npos);
    EXPECT_TRUE(m_events.said("cannot open the spill file " + spillPath()));
    EXPECT_TRUE(m_events.said("; the report is kept for standard error at the stop")) << m_events.lines.back();
    EXPECT_EQ(console(), "trade 2\n");
    EXPECT_EQ(m_pauses, 0);

    std::optional<std::string> summary;
    m_trades->finishAtStop([&summary](const std::string& text) { summary = text; });
    // The summary arrives through the io_context, so the test spins until the callback has run.
    ASSERT_TRUE(runUntil([&summary] { return summary.has_value(); }));
    EXPECT_EQ(*summary, "1 trades stored in the database in this run; 1 reports not kept, written to standard error");
}

TEST_F(DatabaseTradesTest, spillFileThatCannotBeAppendedToFailsTheStart)
{
    std::filesystem::create_directories(spillPath());
    // Two ways to fail: a folder that does not exist, and a path that is a directory, made just
    // above.
    const std::pair<std::string, std::string> paths[] = {
        {(m_folder / "missing" / "trades.spill.jsonl").string(), "No such file or directory"},
        {spillPath(), "Is a directory"},
    };
    for (const auto& [path, why] : paths) {
        EXPECT_EQ(test::thrownMessage<SpillFileError>([&] {
            // The constructor itself throws, with the default settings and bound.
            DatabaseTrades(m_context, DatabaseUri(test::testDatabaseUri()), "desk-1", *m_console, path);
        }),
            "cannot open the spill file " + path + " for appending: " + why);
    }
}

TEST_F(DatabaseTradesTest, reportTheTableRefusesForGoodGoesToTheSpillFileAndTheRestIsStored)
{
    // A check constraint makes the table refuse any row whose symbol is POISON.
    execute("ALTER TABLE trades ADD CONSTRAINT no_poison CHECK (symbol <> 'POISON')");
    start();
    m_trades->keep(report(1));
    // The refused report sits between two good ones in the same pass.
    m_trades->keep(report(2, "POISON"));
    m_trades->keep(report(3));
    m_trades->endPass();
    ASSERT_TRUE(runUntil([this] { return console().find("trade 3\n") != std::string::npos; }));

    EXPECT_EQ(
        query("SELECT volume FROM trades ORDER BY report"), (std::vector<std::vector<std::string>>{{"1"}, {"3"}}));
    const std::vector<TradeRow> spilled = spilledRows();
    ASSERT_EQ(spilled.size(), 1U);
    EXPECT_EQ(spilled[0].trade.symbol, "POISON");
    // 23514 is the PostgreSQL SQLSTATE for a check constraint violation.
    EXPECT_TRUE(m_events.said("database: the database refuses a report for good: 23514 new row for relation "
                              "\"trades\" violates check constraint \"no_poison\"; 1 reports written to the spill file "
        + spillPath()))
        << m_events.lines.back();
    // All three lines appear, including the spilled one, in the order kept.
    EXPECT_EQ(console(), "trade 1\ntrade 2\ntrade 3\n");
    EXPECT_EQ(m_pauses, 0);

    keepPass(4, 2);
    ASSERT_TRUE(runUntil([this] { return console().find("trade 5\n") != std::string::npos; }));
    // Four rows: 1 and 3 from the first pass, plus 4 and 5.
    EXPECT_EQ(query("SELECT count(*) FROM trades"), (std::vector<std::vector<std::string>>{{"4"}}));
    EXPECT_EQ(spilledRows().size(), 1U);
    EXPECT_FALSE(m_full);
}

TEST_F(DatabaseTradesTest, stopWaitsForTheLastPassToCommit)
{
    start();
    // No endPass here, so finishAtStop has to commit these three reports itself.
    for (std::int64_t volume = 1; volume <= 3; ++volume)
        m_trades->keep(report(volume));
    std::optional<std::string> summary;
    m_trades->finishAtStop([&summary](const std::string& text) { summary = text; });
    ASSERT_TRUE(runUntil([&summary] { return summary.has_value(); }));

    EXPECT_EQ(*summary, "3 trades stored in the database in this run");
    EXPECT_EQ(query("SELECT count(*) FROM trades"), (std::vector<std::vector<std::string>>{{"3"}}));
    // Every report reached the database, so no spill file was created.
    EXPECT_FALSE(std::filesystem::exists(spillPath()));
    // Reset here so that TearDown does not call finishAtStop a second time.
    m_trades.reset();
}

} // namespace
} // namespace talvenor::orderserver
