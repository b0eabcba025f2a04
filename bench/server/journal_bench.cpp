// Reports a second into each kind of journal, the writer alone, in one run: the journal file,
// with an fdatasync at the end of each pass and without, and the trades table in PostgreSQL
// through DatabaseJournal, with durable commits and without (synchronous_commit off). Every
// kind takes the same reports in passes of the same size; a report counts once it is in the
// journal (durable, where the kind is).
//
//   journal_bench [--reports N] [--pass P] [--rounds R] [--database URI]
//
// The file journal does its work in the pass: each pass is appended and synced before the next.
// The database journal does not hold the pass up: passes go on while a commit is under way (at
// most 20 passes' reports waiting), as a busy server's do, and wait for the next transaction.
// Processor time counts this process and, for PostgreSQL, the database process serving the
// connection (not the database's WAL writer). Without --database, a throwaway PostgreSQL is
// started for the run (pgserver.sh, on the disk under /tmp) and removed after it.

#include "benchoptions.h"
#include "median.h"
#include "throwawaydatabase.h"

#include "server/database/databaseconnection.h"
#include "server/database/schema.h"
#include "server/journal/databasejournal.h"
#include "server/journal/journal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace talvenor::orderserver;
using talvenor::Side;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds patience{30000};

struct BenchOptions {
    std::size_t reports = 100000;
    std::size_t pass = 100;
    std::size_t rounds = 3;
    std::string database;
};

BenchOptions parseOptions(int argc, char* argv[])
{
    BenchOptions options;
    readBenchOptions(argc, argv,
        {.withValue = {
             {"--reports", [&](const std::string& value) { options.reports = atLeastOne(value); }},
             {"--pass", [&](const std::string& value) { options.pass = atLeastOne(value); }},
             {"--rounds", [&](const std::string& value) { options.rounds = atLeastOne(value); }},
             {"--database", [&](const std::string& value) { options.database = value; }},
         },
            .flags = {}},
        "usage: journal_bench [--reports N] [--pass P] [--rounds R] [--database URI]");
    return options;
}

double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double perSecond = 0;
    double microsecondsPerReport = 0;
};

ReceivedTrade trade(std::size_t i)
{
    return ReceivedTrade{i % 2 ? Side::Sell : Side::Buy, "ABC", 100, 12.5, "trader", "trader009Q7001"};
}

constexpr const char* received = "2026-12-11T11:51:30.302Z";
constexpr const char* peer = "127.0.0.1:43610";

Figures measured(std::size_t reports, Clock::duration elapsed, double processor)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return {static_cast<double>(reports) / seconds, processor * 1e6 / static_cast<double>(reports)};
}

Figures fileJournal(const BenchOptions& options, bool durable)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "journal_bench.jsonl";
    std::filesystem::remove(path);
    Journal journal(path.string(), durable);
    const double processorBefore = processorSeconds();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < options.reports; ++i) {
        journal.append(journalRecord(received, peer, trade(i)));
        if ((i + 1) % options.pass == 0 || i + 1 == options.reports)
            journal.sync();
    }
    const Figures figures = measured(options.reports, Clock::now() - start, processorSeconds() - processorBefore);
    std::filesystem::remove(path);
    return figures;
}

Figures databaseJournal(const BenchOptions& options, const DatabaseUri& uri, bool durable)
{
    {
        DatabaseConnection admin = DatabaseConnection::open(uri, patience);
        (void)admin.runScript("TRUNCATE trades", patience);
    }
    asio::io_context context;
    std::size_t durableReports = 0;
    std::string failure;
    DatabaseJournal journal(context, uri, "bench",
        {[&](const DatabaseCommit& commit) { durableReports = static_cast<std::size_t>(commit.throughReport); },
            [&](const std::string& why, std::chrono::milliseconds) { failure = why; }, {},
            [&](TradeRow, const std::string& why) { failure = why; }},
        DatabaseJournalSettings{durable, patience});
    const int server = journal.serverProcess();
    const double processorBefore = processorSeconds();
    const double serverBefore = processorSecondsOf(server);
    const auto start = Clock::now();
    std::size_t added = 0;
    while (durableReports < options.reports && failure.empty()) {
        if (added < options.reports && journal.waitingReports() < 20 * options.pass) {
            for (std::size_t i = 0; i < options.pass && added < options.reports; ++i, ++added)
                journal.add(journal.number(received, peer, trade(added)));
            journal.endPass();
            context.poll();
        } else {
            context.run_one();
        }
    }
    const auto elapsed = Clock::now() - start;
    const double processor = processorSeconds() - processorBefore + processorSecondsOf(server) - serverBefore;
    journal.close();
    context.run();
    if (!failure.empty())
        throw std::runtime_error("the database journal failed: " + failure);
    return measured(options.reports, elapsed, processor);
}

void printRow(const char* kind, const std::vector<Figures>& rounds)
{
    std::vector<double> perSecond;
    std::vector<double> microseconds;
    for (const Figures& figures : rounds) {
        perSecond.push_back(figures.perSecond);
        microseconds.push_back(figures.microsecondsPerReport);
    }
    std::printf("  %-34s %12.0f %14.2f\n", kind, median(perSecond), median(microseconds));
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        const BenchOptions options = parseOptions(argc, argv);
        std::optional<ThrowawayDatabase> throwaway;
        if (options.database.empty())
            throwaway.emplace();
        const DatabaseUri uri(throwaway ? throwaway->uri() : options.database);
        {
            DatabaseConnection admin = DatabaseConnection::open(uri, patience);
            createTables(admin, patience);
        }

        std::map<std::string, std::vector<Figures>> rounds;
        const std::pair<const char*, std::function<Figures()>> kinds[] = {
            {"file, fdatasync each pass", [&] { return fileJournal(options, true); }},
            {"PostgreSQL, durable commits", [&] { return databaseJournal(options, uri, true); }},
            {"file, no sync", [&] { return fileJournal(options, false); }},
            {"PostgreSQL, synchronous_commit off", [&] { return databaseJournal(options, uri, false); }},
        };
        for (std::size_t round = 0; round < options.rounds; ++round) {
            for (const auto& [kind, run] : kinds)
                rounds[kind].push_back(run());
        }

        std::printf(
            "%zu reports in passes of %zu, medians of %zu rounds\n", options.reports, options.pass, options.rounds);
        std::printf("  %-34s %12s %14s\n", "journal", "reports/s", "cpu us/report");
        for (const auto& [kind, run] : kinds)
            printRow(kind, rounds[kind]);
        const auto ratio = [&](const char* database, const char* file, auto field) {
            std::vector<double> ratios;
            for (std::size_t round = 0; round < options.rounds; ++round)
                ratios.push_back(field(rounds[database][round]) / field(rounds[file][round]));
            return median(ratios);
        };
        const auto perSecond = [](const Figures& figures) { return figures.perSecond; };
        const auto processor = [](const Figures& figures) { return figures.microsecondsPerReport; };
        std::printf("PostgreSQL / file, durable:     %.2f times the reports a second, %.2f times the processor time\n",
            ratio("PostgreSQL, durable commits", "file, fdatasync each pass", perSecond),
            ratio("PostgreSQL, durable commits", "file, fdatasync each pass", processor));
        std::printf("PostgreSQL / file, not durable: %.2f times the reports a second, %.2f times the processor time\n",
            ratio("PostgreSQL, synchronous_commit off", "file, no sync", perSecond),
            ratio("PostgreSQL, synchronous_commit off", "file, no sync", processor));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "journal_bench: %s\n", error.what());
        return 1;
    }
}
