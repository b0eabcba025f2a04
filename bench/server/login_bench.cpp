// Logins checked by the order server while Trade reports keep flowing. Each round starts the real
// server with the demonstration accounts (every check costs one Argon2id check at the default
// cost), then measures, in turn:
//   1. Trade reports alone: N reports, each on a connection of its own, until all are journaled;
//   2. on a new server, the same N reports while login peers log in again and again (each waits
//      for its answer, then asks again), from a few loopback addresses so that every worker has
//      work;
//   3. the login peers alone, for as long as step 2 took.
// It prints logins checked a second with and without the trades, trades journaled a second with
// and without the logins, and the ratios; the figures are the medians of the rounds.
//
//   order_server_logins [--reports N] [--senders M] [--login-peers P] [--rounds R]

#include "benchoptions.h"
#include "benchserver.h"
#include "median.h"
#include "tradesender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct BenchOptions {
    std::size_t reports = 20000;
    std::size_t senders = 2;
    std::size_t loginPeers = 8;
    std::size_t rounds = 3;
};

BenchOptions parseOptions(int argc, char* argv[])
{
    BenchOptions options;
    readBenchOptions(argc, argv,
        {.withValue = {
             {"--reports", [&](const std::string& value) { options.reports = atLeastOne(value); }},
             {"--senders", [&](const std::string& value) { options.senders = atLeastOne(value); }},
             {"--login-peers", [&](const std::string& value) { options.loginPeers = atLeastOne(value); }},
             {"--rounds", [&](const std::string& value) { options.rounds = atLeastOne(value); }},
         },
            .flags = {}},
        "usage: order_server_logins [--reports N] [--senders M] [--login-peers P] [--rounds R]");
    return options;
}

/// \brief Peers that each log in on a connection of their own, again and again, from addresses
/// 127.0.0.2 to 127.0.0.5 in turn, each waiting for its answer before asking again.
class LoginPeers {
public:
    LoginPeers(std::uint16_t port, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            m_threads.emplace_back([this, port, i] { logInAgainAndAgain(port, i); });
    }

    ~LoginPeers()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

    LoginPeers(const LoginPeers&) = delete;
    LoginPeers& operator=(const LoginPeers&) = delete;

    [[nodiscard]] std::size_t accepted() const { return m_accepted; }
    [[nodiscard]] std::size_t failures() const { return m_failures; }

private:
    void logInAgainAndAgain(std::uint16_t port, std::size_t index)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(index % 4));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0
            || ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            ++m_failures;
            ::close(fd);
            return;
        }
        const std::string request = "35=A\x01"
                                    "553=trader\x01"
                                    "554=trader1";
        const std::string accepted = "35=LR\x01"
                                     "58=OK\x01"
                                     "9001=0\x01";
        std::string reply;
        char buffer[256];
        while (!m_stop) {
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                break;
            reply.clear();
            while (reply.size() < accepted.size()) {
                const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
                if (count <= 0)
                    break;
                reply.append(buffer, static_cast<std::size_t>(count));
            }
            if (reply != accepted) {
                ++m_failures;
                break;
            }
            ++m_accepted;
        }
        ::close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_accepted{0};
    std::atomic<std::size_t> m_failures{0};
    std::vector<std::thread> m_threads;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// \brief Sends the reports and waits until the server has journaled them all.
/// \return the reports journaled a second
double tradeRate(BenchServer& server, InFlightWindow& window, const BenchOptions& options)
{
    const std::size_t before = window.finishedCount();
    const auto start = std::chrono::steady_clock::now();
    const SendResult sent = sendTradeReports(server.port(), options.reports, options.senders, window);
    if (sent.failures != 0)
        throw std::runtime_error(std::to_string(sent.failures) + " reports could not be sent");
    while (window.finishedCount() < before + options.reports) {
        if (secondsSince(start) > 120)
            throw std::runtime_error("the server did not journal every report within two minutes");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<double>(options.reports) / secondsSince(start);
}

struct Round {
    double tradesAlone = 0;
    double tradesWithLogins = 0;
    double loginsWithTrades = 0;
    double loginsAlone = 0;
};

/// \p journal, removed first, so that each server starts a journal of its own, with the senders
/// logged in.
const std::filesystem::path& removed(const std::filesystem::path& journal)
{
    std::filesystem::remove(journal);
    recordSendersLogins(journal);
    return journal;
}

/// The real server, listening on a port of its own: the closed connections of an earlier
/// measurement (in TIME_WAIT for a minute) would otherwise slow down opening new ones.
class Server {
public:
    explicit Server(const std::filesystem::path& journal)
        : m_journal(journal), m_window(1000),
          m_server(orderServerCommandLine(TALVENOR_ORDER_SERVER, removed(journal)), " trade \"", m_window)
    {
    }

    ~Server()
    {
        std::filesystem::remove(m_journal);
        std::filesystem::remove(m_journal.string() + ".logins");
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_server.port(); }
    [[nodiscard]] double tradeRate(const BenchOptions& options) { return ::tradeRate(m_server, m_window, options); }
    void stop()
    {
        if (!m_server.stop())
            throw std::runtime_error("the server did not stop cleanly");
    }

private:
    std::filesystem::path m_journal;
    // Each report's console line frees its place; logins' lines do not count.
    InFlightWindow m_window;
    BenchServer m_server;
};

/// \brief Starts login peers and waits until each has had an answer, so that every worker is busy.
std::unique_ptr<LoginPeers> busyLoginPeers(std::uint16_t port, std::size_t count)
{
    auto peers = std::make_unique<LoginPeers>(port, count);
    while (peers->accepted() < count && peers->failures() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return peers;
}

Round measureRound(const BenchOptions& options, const std::filesystem::path& journal)
{
    Round round;
    {
        Server server(journal);
        round.tradesAlone = server.tradeRate(options);
        server.stop();
    }
    Server server(journal);
    double tradingSeconds = 0;
    {
        const auto peers = busyLoginPeers(server.port(), options.loginPeers);
        const std::size_t loginsBefore = peers->accepted();
        const auto start = std::chrono::steady_clock::now();
        round.tradesWithLogins = server.tradeRate(options);
        tradingSeconds = secondsSince(start);
        round.loginsWithTrades = static_cast<double>(peers->accepted() - loginsBefore) / tradingSeconds;
        if (peers->failures() != 0)
            throw std::runtime_error("a login was not accepted");
    }
    {
        const auto peers = busyLoginPeers(server.port(), options.loginPeers);
        const std::size_t loginsBefore = peers->accepted();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(tradingSeconds, 1.0)));
        round.loginsAlone = static_cast<double>(peers->accepted() - loginsBefore) / secondsSince(start);
        if (peers->failures() != 0)
            throw std::runtime_error("a login was not accepted");
    }
    server.stop();
    return round;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        const BenchOptions options = parseOptions(argc, argv);
        const std::filesystem::path journal
            = std::filesystem::temp_directory_path() / ("order_server_logins." + std::to_string(::getpid()) + ".jsonl");
        std::printf("order server logins: %zu Trade reports a round from %zu senders, %zu login peers, %zu rounds\n",
            options.reports, options.senders, options.loginPeers, options.rounds);

        std::vector<Round> rounds;
        for (std::size_t i = 1; i <= options.rounds; ++i) {
            const Round& round = rounds.emplace_back(measureRound(options, journal));
            std::printf("  round %zu: trades %.0f/s alone, %.0f/s with logins; logins %.1f/s with trades, %.1f/s "
                        "alone\n",
                i, round.tradesAlone, round.tradesWithLogins, round.loginsWithTrades, round.loginsAlone);
        }
        const auto medianOf = [&rounds](double Round::*figure) {
            std::vector<double> values;
            for (const Round& round : rounds)
                values.push_back(round.*figure);
            return median(values);
        };
        const double tradesAlone = medianOf(&Round::tradesAlone);
        const double tradesWithLogins = medianOf(&Round::tradesWithLogins);
        const double loginsWithTrades = medianOf(&Round::loginsWithTrades);
        const double loginsAlone = medianOf(&Round::loginsAlone);
        std::printf("  logins checked: %.1f/s while trades flow, %.1f/s alone; ratio %.2f\n", loginsWithTrades,
            loginsAlone, loginsWithTrades / loginsAlone);
        std::printf("  trades journaled: %.0f/s while logins are checked, %.0f/s alone; ratio %.2f\n", tradesWithLogins,
            tradesAlone, tradesWithLogins / tradesAlone);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "order_server_logins: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
