#include "server/console/console.h"
#include "server/console/textescaping.h"
#include "server/journal/journal.h"
#include "server/login/accounts.h"
#include "server/login/hashpasswordcommand.h"
#include "server/login/passwordhash.h"
#include "server/net/connectionlimits.h"
#include "server/net/listener.h"
#include "server/net/servertls.h"
#include "server/orderserver.h"
#include "server/serveroptions.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace talvenor::orderserver;

namespace {

std::size_t descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::string accountsText(const ServerOptions& options, const Accounts& accounts)
{
    if (options.accountsFile)
        return std::to_string(accounts.all().size()) + " from " + *options.accountsFile;
    std::string text = "the demonstration accounts";
    const char* separator = " ";
    for (const Account& account : accounts.all()) {
        text += separator + quotedForLog(account.userId) + " (trader type " + std::to_string(account.traderType) + ')';
        separator = ", ";
    }
    return text;
}

// A service manager or a shell may start the server with a standard stream closed; the journal
// would then be opened under its number, and the console written into it.
void openMissingStandardStreams()
{
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
    }
}

// SIGINT and SIGTERM come through the event loop, so that the server stops between two events and
// never inside one; once it has stopped, the signals are waited for no more and the loop can end.
void stopOnSignal(asio::signal_set& signals, OrderServer& server)
{
    signals.async_wait([&server](const asio::error_code& error, int number) {
        if (!error)
            server.stop(number == SIGINT ? "SIGINT" : "SIGTERM");
    });
    server.whenStopped([&signals] {
        asio::error_code ignored;
        signals.cancel(ignored);
    });
}

// SIGHUP renews the TLS certificate and key between two events, as often as it comes, until the
// server stops.
void reloadTlsOnSignal(asio::signal_set& signals, OrderServer& server)
{
    signals.async_wait([&signals, &server](const asio::error_code& error, int) {
        if (error)
            return;
        server.reloadTls();
        reloadTlsOnSignal(signals, server);
    });
}

int startUpFailure(const std::string& what)
{
    std::fprintf(stderr, "talvenor-order-server: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    openMissingStandardStreams();
    // A console that nobody reads any more must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    const std::size_t defaultMaxConnections = connectionLimitBelow(descriptorLimit());
    CommandLine commandLine;
    try {
        commandLine = parseServerOptions(std::vector<std::string_view>(argv + 1, argv + argc), defaultMaxConnections);
    } catch (const OptionsError& error) {
        std::fprintf(stderr, "talvenor-order-server: %s (see --help)\n", error.what());
        return 2;
    }
    if (commandLine.action == CommandLine::Action::ShowHelp) {
        std::fputs(serverHelpText(argv[0], defaultMaxConnections).c_str(), stdout);
        return 0;
    }
    if (commandLine.action == CommandLine::Action::ShowVersion) {
        std::puts("talvenor-order-server " TALVENOR_VERSION);
        return 0;
    }
    if (commandLine.action == CommandLine::Action::HashPassword)
        return runHashPasswordCommand();
    const ServerOptions& options = commandLine.options;

    std::optional<Accounts> accounts;
    std::optional<Journal> journal;
    std::optional<ServerTls> tls;
    try {
        if (options.tls)
            tls.emplace(*options.tls, std::chrono::system_clock::now());
        accounts = options.accountsFile ? Accounts::load(*options.accountsFile) : Accounts::demo();
        journal.emplace(options.journalFile, options.fsync);
        // Made now, so that no login pays for it.
        (void)dummyPasswordHash();
    } catch (const std::exception& error) {
        return startUpFailure(error.what());
    }

    // One thread runs every connection, timer and signal.
    asio::io_context context(1);
    Console console(context, STDOUT_FILENO);
    const std::string accountsLine = "accounts: " + accountsText(options, *accounts);
    // The demonstration accounts are known to everyone anyway.
    const std::vector<std::string> plainTextUserIds
        = options.accountsFile ? accounts->plainTextUserIds() : std::vector<std::string>();
    OrderServer server(context, MessageHandler(std::move(*accounts)), *journal, console,
        ConnectionTimeouts{options.idleTimeout, options.messageTimeout},
        ConnectionLimits(options.maxConnections, options.maxConnectionsPerPeer), tls ? &*tls : nullptr);
    const asio::ip::tcp::endpoint endpoint(options.address, options.port);
    try {
        server.listen(endpoint);
    } catch (const std::system_error& error) {
        return startUpFailure("cannot listen on " + endpointText(endpoint) + ": " + listenFailureText(error.code()));
    }

    asio::signal_set stopSignals(context, SIGINT, SIGTERM);
    stopOnSignal(stopSignals, server);
    asio::signal_set reloadSignals(context);
    if (tls) {
        reloadSignals.add(SIGHUP);
        reloadTlsOnSignal(reloadSignals, server);
        server.whenStopped([&stopSignals, &reloadSignals] {
            asio::error_code ignored;
            stopSignals.cancel(ignored);
            reloadSignals.cancel(ignored);
        });
    }

    console.line("talvenor-order-server listening on " + endpointText(server.localEndpoint()));
    if (tls) {
        for (const std::string& line : tls->consoleLines(std::chrono::system_clock::now()))
            console.line(line);
    }
    console.line(accountsLine);
    for (const std::string& userId : plainTextUserIds)
        console.line("accounts: " + quotedForLog(userId)
            + " has its password in plain text; replace it with a hash from talvenor-order-server --hash-password");
    console.line(
        "journal: " + journal->path() + (options.fsync ? ", each record made durable before it is acknowledged" : ""));
    if (journal->tornTailBytes() != 0)
        console.line("journal: closed off a torn last line of " + std::to_string(journal->tornTailBytes()) + " bytes");
    console.flush();
    server.start();
    context.run();

    if (server.failure())
        return startUpFailure(*server.failure());
    return 0;
}
