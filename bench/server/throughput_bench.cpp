// Throughput of the order server: N Trade reports, each on a connection of its own as the client
// sends them, from M parallel senders; then the journal is checked to hold every one exactly once.
// The same load then goes to a floor server (accept, read to the end, close, on the same kind of
// event loop; see floorserver.cpp), and the order server's processor time per report is compared
// with the floor's: each server's time from listening until it is told to stop, so that neither
// start-up (the order server hashes a password then) nor stopping counts. Both take turns for R
// rounds; the figures are the medians of the rounds, so that other work on the machine weighs on
// both alike.
//
// Each round also sends the load to an order server whose journal is the trades table of a
// PostgreSQL database (--journal URI; a throwaway one the run starts, unless --database names
// one), with the same durability as the file's (--fsync: synchronous_commit on), and compares its
// reports a second and processor time per report with the file journal's. A report counts there
// once its console line shows it committed; the table is checked to hold every one exactly once.
// The database's process that serves the server's connection is timed as well.
//
// Each round also sends the load to the order server over TLS, with a certificate made for the
// run; each sender resumes the session of its previous connection, as the client does, and the
// processor time per report is compared with the plain order server's.
//
//   order_server_throughput [--reports N] [--senders M] [--window W] [--rounds R] [--fsync]
//                           [--journal-dir DIR] [--database URI]
//
// At most W reports are in flight (sent but not yet acknowledged on the server's console), see
// InFlightWindow.

#include "benchoptions.h"
#include "benchserver.h"
#include "median.h"
#include "throwawaydatabase.h"
#include "tradesender.h"

#include "server/database/databaseconnection.h"
#include "server/database/schema.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

struct BenchOptions {
    std::size_t reports = 100000;
    std::size_t senders = 4;
    std::size_t window = 1000;
    std::size_t rounds = 5;
    bool fsync = false;
    std::filesystem::path journalDir = std::filesystem::temp_directory_path();
    std::string database;
};

BenchOptions parseOptions(int argc, char* argv[])
{
    BenchOptions options;
    readBenchOptions(argc, argv,
        {.withValue = {
             {"--reports", [&](const std::string& value) { options.reports = std::stoul(value); }},
             {"--senders", [&](const std::string& value) { options.senders = atLeastOne(value); }},
             {"--window", [&](const std::string& value) { options.window = atLeastOne(value); }},
             {"--rounds", [&](const std::string& value) { options.rounds = atLeastOne(value); }},
             {"--journal-dir", [&](const std::string& value) { options.journalDir = value; }},
             {"--database", [&](const std::string& value) { options.database = value; }},
         },
            .flags = {{"--fsync", [&] { options.fsync = true; }}}},
        "usage: order_server_throughput [--reports N] [--senders M] [--window W] [--rounds R] [--fsync] "
        "[--journal-dir DIR] [--database URI]");
    return options;
}

// Counts the journal's lines as they come, reading only what was added since the last look.
class JournalWatcher {
public:
    explicit JournalWatcher(const std::filesystem::path& path) : m_file(path, std::ios::binary) { }

    std::size_t lines()
    {
        m_file.clear();
        char buffer[65536];
        while (m_file.read(buffer, sizeof buffer) || m_file.gcount() > 0)
            m_lines += static_cast<std::size_t>(std::count(buffer, buffer + m_file.gcount(), '\n'));
        return m_lines;
    }

private:
    std::ifstream m_file;
    std::size_t m_lines = 0;
};

std::size_t distinctIdentifiers(const std::filesystem::path& journal)
{
    std::unordered_set<std::string> identifiers;
    std::ifstream file(journal);
    const std::string key = "\"clientOrderId\":\"";
    for (std::string line; std::getline(file, line);) {
        const std::size_t start = line.find(key);
        if (start != std::string::npos)
            identifiers.insert(
                line.substr(start + key.size(), line.find('"', start + key.size()) - start - key.size()));
    }
    return identifiers.size();
}

double microseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

/// One server under the load.
struct Run {
    SendResult sent;
    double sendingSeconds = 0;
    /// From the first report sent until the server had finished with all that were sent.
    double seconds = 0;
    std::size_t finished = 0;
    bool stoppedCleanly = false;
    double processorMicrosecondsPerReport = 0;
};

// A certificate authority and a server certificate for "localhost", made in a folder of the run's
// own by the script the tests use.
std::filesystem::path makeCertificates(const std::filesystem::path& folder)
{
    const std::string command = std::string(TALVENOR_MAKE_TEST_CERTIFICATES) + " '" + folder.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot make the TLS certificates with " TALVENOR_MAKE_TEST_CERTIFICATES);
    return folder;
}

/// \brief Sends the reports to \p server, waits until \p finished counts them all (ten seconds
/// after sending at most), calls \p beforeStop and stops the server.
Run measure(BenchServer& server, const BenchOptions& options, InFlightWindow& window,
    const std::function<std::size_t()>& finished, const TlsSending* tls = nullptr,
    const std::function<void()>& beforeStop = {})
{
    Run run;
    const auto start = std::chrono::steady_clock::now();
    run.sent = sendTradeReports(server.port(), options.reports, options.senders, window, tls);
    const auto sentAt = std::chrono::steady_clock::now();
    const std::size_t expected = run.sent.latencies.size();
    run.finished = finished();
    while (run.finished < expected && std::chrono::steady_clock::now() - sentAt < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run.finished = finished();
    }
    const auto finishedAt = std::chrono::steady_clock::now();
    if (beforeStop)
        beforeStop();
    run.stoppedCleanly = server.stop();
    run.finished = finished();
    run.sendingSeconds = std::chrono::duration<double>(sentAt - start).count();
    run.seconds = std::chrono::duration<double>(finishedAt - start).count();
    run.processorMicrosecondsPerReport
        = microseconds(server.cpuTime()) / static_cast<double>(std::max<std::size_t>(run.finished, 1));
    std::sort(run.sent.latencies.begin(), run.sent.latencies.end());
    return run;
}

/// The rounds of one server, summed up by their medians.
struct Runs {
    std::vector<Run> runs;

    void print(const char* what, const char* finishedWhat) const
    {
        std::vector<double> sending;
        std::vector<double> rates;
        std::vector<double> p50;
        std::vector<double> p99;
        std::vector<double> processor;
        for (const Run& run : runs) {
            const auto& latencies = run.sent.latencies;
            const auto percentile = [&](double p) {
                return latencies.empty()
                    ? 0.0
                    : microseconds(latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))]);
            };
            sending.push_back(run.sendingSeconds);
            rates.push_back(static_cast<double>(run.finished) / run.seconds);
            p50.push_back(percentile(0.50));
            p99.push_back(percentile(0.99));
            processor.push_back(run.processorMicrosecondsPerReport);
        }
        std::printf("  %s: all %s at %.0f reports/s (sending took %.2f s)\n", what, finishedWhat, median(rates),
            median(sending));
        std::printf("    per report (connect, send, close): p50 %.0f us, p99 %.0f us\n", median(p50), median(p99));
        std::printf("    server processor time: %.1f us per report (rounds:", processorMicroseconds());
        for (const double value : processor)
            std::printf(" %.1f", value);
        std::printf(")\n");
    }

    /// \brief Prints how many TLS handshakes resumed a session.
    /// \return whether all did but each sender's first in each round, which has none to offer
    [[nodiscard]] bool printResumed(std::size_t senders) const
    {
        std::size_t resumed = 0;
        std::size_t connections = 0;
        std::size_t fullHandshakesExpected = 0;
        for (const Run& run : runs) {
            resumed += run.sent.resumed;
            connections += run.sent.latencies.size();
            fullHandshakesExpected += std::min(senders, run.sent.latencies.size());
        }
        const bool allResumed = resumed + fullHandshakesExpected >= connections;
        std::printf("    TLS handshakes that resumed a session: %zu of %zu (%.1f%%; each sender's first in a round "
                    "cannot)%s\n",
            resumed, connections,
            100.0 * static_cast<double>(resumed) / static_cast<double>(std::max<std::size_t>(connections, 1)),
            allResumed ? "" : ": SESSIONS NOT RESUMED");
        return allResumed;
    }

    [[nodiscard]] double perSecond() const
    {
        std::vector<double> rates;
        for (const Run& run : runs)
            rates.push_back(static_cast<double>(run.finished) / run.seconds);
        return median(rates);
    }

    [[nodiscard]] double processorMicroseconds() const
    {
        std::vector<double> processor;
        for (const Run& run : runs)
            processor.push_back(run.processorMicrosecondsPerReport);
        return median(processor);
    }
};

constexpr std::chrono::milliseconds databasePatience{30000};

// The name the benchmark's order server gives its rows. Only those rows are counted and removed:
// --database may name a database that holds real trades.
constexpr const char* benchServerName = "order-server-benchmark";
const std::string benchServerParameters[] = {benchServerName};

// The trades table without the benchmark's rows, for the next round.
void emptyTrades(const talvenor::orderserver::DatabaseUri& uri)
{
    auto admin = talvenor::orderserver::DatabaseConnection::open(uri, databasePatience);
    (void)admin.run("DELETE FROM trades WHERE server = $1", benchServerParameters, databasePatience);
}

// The benchmark's rows in the trades table, and how many distinct client order identifiers they hold.
std::pair<std::size_t, std::size_t> storedTrades(const talvenor::orderserver::DatabaseUri& uri)
{
    auto admin = talvenor::orderserver::DatabaseConnection::open(uri, databasePatience);
    const auto result = admin.run("SELECT count(*), count(DISTINCT client_order_id) FROM trades WHERE server = $1",
        benchServerParameters, databasePatience);
    return {std::stoul(PQgetvalue(result.get(), 0, 0)), std::stoul(PQgetvalue(result.get(), 0, 1))};
}

// The database's process that serves the order server started last.
int serverBackend(const talvenor::orderserver::DatabaseUri& uri)
{
    auto admin = talvenor::orderserver::DatabaseConnection::open(uri, databasePatience);
    const auto result = admin.run("SELECT pid FROM pg_stat_activity WHERE application_name = 'talvenor-order-server' "
                                  "AND pid <> pg_backend_pid() ORDER BY backend_start DESC LIMIT 1",
        {}, databasePatience);
    return PQntuples(result.get()) == 1 ? std::stoi(PQgetvalue(result.get(), 0, 0)) : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        const BenchOptions options = parseOptions(argc, argv);
        const std::filesystem::path journal
            = options.journalDir / ("order_server_throughput." + std::to_string(::getpid()) + ".jsonl");
        std::printf("order server throughput: %zu Trade reports a round, %zu rounds, %zu senders, at most %zu in "
                    "flight, journal %s\n",
            options.reports, options.rounds, options.senders, options.window,
            options.fsync ? "made durable (--fsync)" : "written through (no --fsync)");

        std::vector<std::string> orderServer = orderServerCommandLine(TALVENOR_ORDER_SERVER, journal);
        if (options.fsync)
            orderServer.emplace_back("--fsync");

        const std::filesystem::path certificates
            = makeCertificates(options.journalDir / ("order_server_throughput." + std::to_string(::getpid()) + ".tls"));
        std::vector<std::string> tlsOrderServer = orderServer;
        for (const char* argument : {"--tls-cert", "server.pem", "--tls-key", "server.key"})
            tlsOrderServer.emplace_back(
                std::string(argument).starts_with("--") ? argument : (certificates / argument).string());
        const TlsSending tls((certificates / "ca.pem").string());

        std::optional<ThrowawayDatabase> throwaway;
        if (options.database.empty())
            throwaway.emplace();
        const talvenor::orderserver::DatabaseUri uri(throwaway ? throwaway->uri() : options.database);
        {
            auto admin = talvenor::orderserver::DatabaseConnection::open(uri, databasePatience);
            talvenor::orderserver::createTables(admin, databasePatience);
        }
        std::vector<std::string> databaseOrderServer = orderServerCommandLine(TALVENOR_ORDER_SERVER, uri.text());
        // With its journal in the database, the server keeps its record of logins next to the spill file.
        const std::filesystem::path databaseSpill = journal.string() + ".spill";
        for (const char* argument : {"--server-name", benchServerName, "--spill-file"})
            databaseOrderServer.emplace_back(argument);
        databaseOrderServer.push_back(databaseSpill.string());
        if (options.fsync)
            databaseOrderServer.emplace_back("--fsync");
        Runs intoDatabase;
        std::vector<double> backendMicroseconds;

        Runs served;
        Runs servedOverTls;
        Runs floored;
        bool nothingLost = true;
        for (std::size_t round = 1; round <= options.rounds; ++round) {
            std::filesystem::remove(journal);
            recordSendersLogins(journal);
            InFlightWindow serverWindow(options.window);
            BenchServer server(orderServer, " trade \"", serverWindow);
            JournalWatcher watcher(journal);
            const Run& run = served.runs.emplace_back(
                measure(server, options, serverWindow, [&watcher] { return watcher.lines(); }));
            const std::size_t distinct = distinctIdentifiers(journal);
            std::filesystem::remove(journal);
            const bool whole = run.stoppedCleanly && run.sent.failures == 0 && run.finished == options.reports
                && distinct == options.reports;
            std::printf("  round %zu: sent %zu, failed to send %zu, journaled %zu, distinct identifiers %zu, server "
                        "stopped %s: %s\n",
                round, run.sent.latencies.size(), run.sent.failures, run.finished, distinct,
                run.stoppedCleanly ? "cleanly" : "with an error",
                whole ? "nothing lost" : "REPORTS LOST OR DUPLICATED");
            nothingLost = nothingLost && whole;

            emptyTrades(uri);
            recordSendersLogins(databaseSpill);
            InFlightWindow databaseWindow(options.window);
            BenchServer databaseServer(databaseOrderServer, " trade \"", databaseWindow);
            const int backend = serverBackend(uri);
            const double backendBefore = processorSecondsOf(backend);
            double backendSeconds = 0;
            const Run& databaseRun = intoDatabase.runs.emplace_back(measure(
                databaseServer, options, databaseWindow, [&databaseWindow] { return databaseWindow.finishedCount(); },
                nullptr, [&] { backendSeconds = processorSecondsOf(backend) - backendBefore; }));
            backendMicroseconds.push_back(
                backendSeconds * 1e6 / static_cast<double>(std::max<std::size_t>(databaseRun.finished, 1)));
            const auto [stored, distinctStored] = storedTrades(uri);
            const bool databaseWhole = databaseRun.stoppedCleanly && databaseRun.sent.failures == 0
                && databaseRun.finished == options.reports && stored == options.reports
                && distinctStored == options.reports;
            std::printf("  round %zu into PostgreSQL: sent %zu, failed to send %zu, committed %zu, rows %zu, distinct "
                        "identifiers %zu: %s\n",
                round, databaseRun.sent.latencies.size(), databaseRun.sent.failures, databaseRun.finished, stored,
                distinctStored, databaseWhole ? "nothing lost" : "REPORTS LOST OR DUPLICATED");
            nothingLost = nothingLost && databaseWhole;

            recordSendersLogins(journal);
            InFlightWindow tlsWindow(options.window);
            BenchServer tlsServer(tlsOrderServer, " trade \"", tlsWindow);
            JournalWatcher tlsWatcher(journal);
            const Run& tlsRun = servedOverTls.runs.emplace_back(measure(
                tlsServer, options, tlsWindow, [&tlsWatcher] { return tlsWatcher.lines(); }, &tls));
            const std::size_t tlsDistinct = distinctIdentifiers(journal);
            std::filesystem::remove(journal);
            const bool tlsWhole = tlsRun.stoppedCleanly && tlsRun.sent.failures == 0
                && tlsRun.finished == options.reports && tlsDistinct == options.reports;
            std::printf(
                "  round %zu over TLS: sent %zu, failed to send %zu, journaled %zu, distinct identifiers %zu: %s\n",
                round, tlsRun.sent.latencies.size(), tlsRun.sent.failures, tlsRun.finished, tlsDistinct,
                tlsWhole ? "nothing lost" : "REPORTS LOST OR DUPLICATED");
            nothingLost = nothingLost && tlsWhole;

            InFlightWindow floorWindow(options.window);
            BenchServer floor({TALVENOR_ORDER_SERVER_FLOOR, "--listen", "127.0.0.1:0"}, "finished", floorWindow);
            floored.runs.push_back(
                measure(floor, options, floorWindow, [&floorWindow] { return floorWindow.finishedCount(); }));
        }

        served.print("order server", "journaled");
        intoDatabase.print("order server, journal in PostgreSQL", "committed");
        std::printf("    the database's process serving it: %.1f us per report\n", median(backendMicroseconds));
        servedOverTls.print("order server over TLS, sessions resumed", "journaled");
        const bool resumed = servedOverTls.printResumed(options.senders);
        floored.print("floor server (accept, read to the end, close)", "read");
        std::filesystem::remove_all(certificates);
        std::filesystem::remove(journal.string() + ".logins");
        std::printf("  processor time per report, order server / floor server: %.2f (target: at most 1.3)\n",
            served.processorMicroseconds() / floored.processorMicroseconds());
        std::printf("  PostgreSQL journal / file journal: %.2f times the reports a second; %.2f times the server's "
                    "processor time per report, %.2f with the database's process\n",
            intoDatabase.perSecond() / served.perSecond(),
            intoDatabase.processorMicroseconds() / served.processorMicroseconds(),
            (intoDatabase.processorMicroseconds() + median(backendMicroseconds)) / served.processorMicroseconds());
        std::printf("  processor time per report, order server over TLS / plain: %.2f (target: at most 3)\n",
            servedOverTls.processorMicroseconds() / served.processorMicroseconds());
        return nothingLost && resumed ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "order_server_throughput: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
