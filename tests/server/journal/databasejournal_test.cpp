#include "server/journal/databasejournal.h"

#include "tests/server/postgres/testdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

ReceivedTrade tradeOf(
    std::string symbol, std::int64_t volume = 100, double price = 12.5, std::string username = "trader")
{
    std::string clientOrderId = username + "009Q7001";
    return ReceivedTrade{Side::Buy, std::move(symbol), volume, price, std::move(username), std::move(clientOrderId)};
}

class DatabaseJournalTest : public test::DatabaseTest {
protected:
    void SetUp() override
    {
        test::DatabaseTest::SetUp();
        // Retries come quickly, so that a test waits for the database, not for the back-off.
        m_journal.emplace(m_context, DatabaseUri(test::testDatabaseUri()), "desk-1",
            DatabaseJournal::Events{[this](const DatabaseCommit& commit) { m_commits.push_back(commit); },
                [this](const std::string& why, std::chrono::milliseconds) { m_failures.push_back(why); }, {},
                [this](TradeRow row, const std::string& why) { m_refused.emplace_back(std::move(row), why); }},
            DatabaseJournalSettings{true, test::patience, 5ms, 50ms});
    }

    void TearDown() override
    {
        m_journal->close();
        test::resumeTestDatabase();
    }

    // Runs the event loop until \p done; a minute without it is a fault, not slowness.
    [[nodiscard]] bool runUntil(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            m_context.run_one_for(100ms);
        }
        return true;
    }

    // Adds one pass of \p count reports and returns their rows.
    std::vector<TradeRow> addPass(std::size_t count)
    {
        std::vector<TradeRow> rows;
        for (std::size_t i = 0; i < count; ++i) {
            rows.push_back(m_journal->number("2026-12-11T11:51:30.302Z", "127.0.0.1:43610", tradeOf("ABC")));
            EXPECT_TRUE(m_journal->add(rows.back()));
        }
        m_journal->endPass();
        return rows;
    }

    [[nodiscard]] bool allStored()
    {
        return runUntil([this] { return m_journal->waitingReports() == 0; });
    }

    asio::io_context m_context;
    std::optional<DatabaseJournal> m_journal;
    std::vector<DatabaseCommit> m_commits;
    std::vector<std::string> m_failures;
    std::vector<std::pair<TradeRow, std::string>> m_refused;
};

TEST_F(DatabaseJournalTest, rowsReadBackExactlyAsTheyWereReceived)
{
    const std::pair<const char*, ReceivedTrade> trades[] = {
        {"plain", tradeOf("ABC")},
        {"quotes_and_backslashes", tradeOf("A'B\"C\\D", 1, 0.1, "o'brien")},
        {"sql_in_a_symbol", tradeOf("X'); DROP TABLE trades; --", 1, 1)},
        {"controls", tradeOf("A\tB\nC\x01\x7F\xC2\x85\xE2\x80\xA8")},
        {"utf8_beyond_the_basic_plane", tradeOf("\xF0\x9F\x93\x88 \xE6\xA0\xAA", 1, 1, "j\xC3\xBCrgen")},
        {"largest_volume", tradeOf("ABC", std::numeric_limits<std::int64_t>::max())},
        {"largest_price", tradeOf("ABC", 1, std::numeric_limits<double>::max())},
        {"smallest_price", tradeOf("ABC", 1, std::numeric_limits<double>::denorm_min())},
        {"price_with_many_digits", tradeOf("ABC", 1, 123456789.12345679)},
        {"empty_username", tradeOf("ABC", 1, 1, "")},
    };
    std::vector<TradeRow> rows;
    for (const auto& [name, trade] : trades) {
        rows.push_back(m_journal->number("2026-02-28T23:59:59.999Z", "[::1]:5000", trade));
        rows.back().trade.side = rows.size() % 2 ? Side::Sell : Side::Buy;
        ASSERT_TRUE(m_journal->add(rows.back())) << name;
    }
    m_journal->endPass();
    ASSERT_TRUE(allStored());

    const std::vector<TradeRow> stored = tradeRows();
    ASSERT_EQ(stored.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(stored[i], rows[i]) << trades[i].first;
    EXPECT_EQ(m_commits.size(), 1U);
    EXPECT_EQ(m_commits.at(0).throughReport, rows.back().report);
    EXPECT_EQ(m_commits.at(0).added, rows.size());
}

TEST_F(DatabaseJournalTest, passIsOneTransactionAndAFailedOneKeepsItsReports)
{
    std::vector<TradeRow> rows = addPass(1);
    ASSERT_TRUE(allStored());
    // A trigger that refuses for a reason that may pass (raise_exception, not a data or constraint
    // class): the pass around the row fails whole and waits.
    execute("CREATE OR REPLACE FUNCTION refuse_xyz() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.volume = 7 THEN RAISE EXCEPTION 'not now'; END IF; RETURN NEW; END $$");
    execute("CREATE TRIGGER refuse_xyz BEFORE INSERT ON trades FOR EACH ROW EXECUTE FUNCTION refuse_xyz()");
    for (const std::int64_t volume : {100, 7, 100}) {
        rows.push_back(m_journal->number("2026-12-11T11:51:30.302Z", "127.0.0.1:1", tradeOf("XYZ", volume)));
        ASSERT_TRUE(m_journal->add(rows.back()));
    }
    m_journal->endPass();
    ASSERT_TRUE(runUntil([this] { return m_failures.size() >= 2; }));

    EXPECT_EQ(m_failures.at(0), "not now");
    EXPECT_TRUE(m_refused.empty());
    EXPECT_EQ(tradeRows(), std::vector<TradeRow>(rows.begin(), rows.begin() + 1));
    EXPECT_EQ(m_journal->waitingReports(), 3U);
    EXPECT_GT(m_journal->waitingBytes(), 3 * sizeof(TradeRow));
    // Kept in order, to go to the spill file.
    EXPECT_EQ(m_journal->takeWaiting(), std::vector<TradeRow>(rows.begin() + 1, rows.end()));
    EXPECT_EQ(m_journal->waitingReports(), 0U);
    EXPECT_EQ(m_journal->waitingBytes(), 0U);

    const std::vector<TradeRow> next = addPass(2);
    ASSERT_TRUE(allStored());
    EXPECT_EQ(tradeRows().size(), 3U);
    EXPECT_EQ(m_commits.back().throughReport, next.back().report);
}

TEST_F(DatabaseJournalTest, rowsTheTableRefusesForGoodAreHandedBackAndTheRestStoredOnce)
{
    // A data exception (class 22) from a trigger a DBA added, and the table's own CHECK (class 23).
    execute("CREATE OR REPLACE FUNCTION refuse_poison() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.symbol = 'POISON' THEN RAISE EXCEPTION 'no poison' USING ERRCODE = '22P05'; END IF; "
            "RETURN NEW; END $$");
    execute("CREATE TRIGGER refuse_poison BEFORE INSERT ON trades FOR EACH ROW EXECUTE FUNCTION refuse_poison()");
    const std::pair<std::string, std::int64_t> trades[]
        = {{"ABC", 1}, {"POISON", 2}, {"ABC", 3}, {"ABC", 4}, {"ABC", 0}, {"ABC", 6}, {"ABC", 7}};
    std::vector<TradeRow> rows;
    for (const auto& [symbol, volume] : trades) {
        rows.push_back(m_journal->number("2026-12-11T11:51:30.302Z", "127.0.0.1:1", tradeOf(symbol, volume)));
        ASSERT_TRUE(m_journal->add(rows.back()));
    }
    m_journal->endPass();
    ASSERT_TRUE(allStored());

    ASSERT_EQ(m_refused.size(), 2U);
    EXPECT_EQ(m_refused[0].first, rows[1]);
    EXPECT_EQ(m_refused[0].second, "22P05 no poison");
    EXPECT_EQ(m_refused[1].first, rows[4]);
    EXPECT_TRUE(m_refused[1].second.starts_with("23514 new row for relation \"trades\" violates check constraint"))
        << m_refused[1].second;
    EXPECT_TRUE(m_failures.empty());
    EXPECT_EQ(m_journal->waitingBytes(), 0U);
    EXPECT_EQ(tradeRows(), (std::vector<TradeRow>{rows[0], rows[2], rows[3], rows[5], rows[6]}));
    EXPECT_EQ(m_commits.back().throughReport, rows.back().report);

    // The next pass goes whole, as one transaction again.
    const std::size_t commits = m_commits.size();
    const std::vector<TradeRow> next = addPass(3);
    ASSERT_TRUE(allStored());
    EXPECT_EQ(m_commits.size(), commits + 1);
    EXPECT_EQ(m_commits.back().added, 3U);
}

TEST_F(DatabaseJournalTest, passesEndedWhileATransactionIsUnderWayGoTogetherInTheNext)
{
    const std::vector<TradeRow> first = addPass(3);
    (void)addPass(2);
    const std::vector<TradeRow> third = addPass(4);
    ASSERT_TRUE(allStored());

    ASSERT_EQ(m_commits.size(), 2U);
    EXPECT_EQ(m_commits[0].throughReport, first.back().report);
    EXPECT_EQ(m_commits[0].added, 3U);
    EXPECT_EQ(m_commits[1].throughReport, third.back().report);
    EXPECT_EQ(m_commits[1].added, 6U);
    EXPECT_EQ(tradeRows().size(), 9U);
}

TEST_F(DatabaseJournalTest, reportAlreadyInTheTableIsCountedAndNotStoredTwice)
{
    // As when a commit went through but its answer was lost with the connection.
    std::vector<TradeRow> rows;
    for (int i = 0; i < 4; ++i)
        rows.push_back(m_journal->number("2026-12-11T11:51:30.302Z", "127.0.0.1:1", tradeOf("ABC")));
    for (const TradeRow* row : {&rows[0], &rows[2]})
        execute("INSERT INTO trades VALUES (" + std::to_string(row->run) + ", " + std::to_string(row->report)
            + ", 'desk-1', '2026-12-11T11:51:30.302Z', '127.0.0.1:1', 0, 'ABC', 100, 12.5, 'trader', "
              "'trader009Q7001')");
    for (const TradeRow& row : rows)
        ASSERT_TRUE(m_journal->add(row));
    m_journal->endPass();
    ASSERT_TRUE(allStored());

    ASSERT_EQ(m_commits.size(), 1U);
    EXPECT_EQ(m_commits[0].added, 2U);
    EXPECT_EQ(m_commits[0].alreadyStored, 2U);
    EXPECT_EQ(tradeRows(), rows);
}

TEST_F(DatabaseJournalTest, databaseStoppedAndStartedUnderLoadLosesNothingAndStoresNothingTwice)
{
    std::atomic<int> stage = 0;
    std::thread outage([&stage] {
        test::haltTestDatabase();
        stage = 1;
        while (stage != 2)
            std::this_thread::sleep_for(1ms);
        test::resumeTestDatabase();
        stage = 3;
    });
    std::int64_t sent = 0;
    // Passes keep coming, before, while and after the database is away.
    const bool done = runUntil([&] {
        if (sent < 5000) {
            sent += static_cast<std::int64_t>(addPass(10).size());
        }
        if (stage == 1 && !m_failures.empty())
            stage = 2;
        return stage == 3 && sent >= 5000 && m_journal->waitingReports() == 0;
    });
    if (stage != 3)
        stage = 2;
    outage.join();
    ASSERT_TRUE(done);

    EXPECT_FALSE(m_failures.empty());
    EXPECT_EQ(query("SELECT count(*), count(DISTINCT report), min(report), max(report) FROM trades"),
        (std::vector<std::vector<std::string>>{
            {std::to_string(sent), std::to_string(sent), "1", std::to_string(sent)}}));
}

TEST_F(DatabaseJournalTest, reportThatTheTableCannotHoldIsRefusedAndNotAdded)
{
    const TradeRow row = m_journal->number("2026-12-11T11:51:30.302Z", "127.0.0.1:1", tradeOf(std::string("A\0B", 3)));
    EXPECT_FALSE(m_journal->add(row));
    EXPECT_EQ(m_journal->waitingReports(), 0U);
}

TEST_F(DatabaseJournalTest, closedJournalLetsTheEventLoopEndAndKeepsWhatWaits)
{
    const std::vector<TradeRow> rows = addPass(3);
    m_journal->close();
    m_context.run();

    EXPECT_EQ(m_journal->takeWaiting(), rows);
    // The pass may have reached the database before the close: then it committed whole, and the
    // key it carries keeps a spilled copy from being stored twice.
    const std::size_t stored = tradeRows().size();
    EXPECT_TRUE(stored == 0 || stored == rows.size()) << stored << " of " << rows.size() << " stored";
}

TEST_F(DatabaseJournalTest, eachStartIsARunOfItsOwn)
{
    DatabaseJournal other(m_context, DatabaseUri(test::testDatabaseUri()), "desk-1", {});
    EXPECT_NE(other.run(), m_journal->run());
    EXPECT_GT(other.run(), 0);
    EXPECT_EQ(other.number("t", "p", tradeOf("ABC")).report, 1);
    other.close();
}

} // namespace
} // namespace talvenor::orderserver
