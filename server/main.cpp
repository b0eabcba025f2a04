#include "server/console/console.h"
#include "server/console/textescaping.h"
#include "server/database/databaseerror.h"
#include "server/database/databaseuri.h"
#include "server/database/initdatabase.h"
#include "server/journal/databasetrades.h"
#include "server/journal/filetrades.h"
#include "server/journal/journal.h"
#include "server/journal/spillstart.h"
#include "server/journal/writeheldreports.h"
#include "server/login/accounts.h"
#include "server/login/accountsreload.h"
#include "server/login/databaseaccounts.h"
#include "server/login/hashpasswordcommand.h"
#include "server/login/loginrecord.h"
#include "server/login/passwordhash.h"
#include "server/net/connectionlimits.h"
#include "server/net/listener.h"
#include "server/net/servertls.h"
#include "server/orderserver.h"
#include "server/serveroptions.h"
#include "server/signals.h"

#include <asio/io_context.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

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
    if (options.accounts)
        return std::to_string(accounts.all().size()) + " from " + *options.accounts;
    std::string text = "the demonstration accounts";
    const char* separator = " ";
    for (const Account& account : accounts.all()) {
        text += separator + quotedForLog(account.userId) + " (trader type " + std::to_string(account.traderType) + ')';
        separator = ", ";
    }
    return text;
}

bool accountsInDatabase(const ServerOptions& options)
{
    return options.accounts && isDatabaseUri(*options.accounts);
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

std::vector<std::string> plainTextWarnings(const Accounts& accounts)
{
    std::vector<std::string> lines;
    for (const std::string& userId : accounts.plainTextUserIds())
        lines.push_back("accounts: " + quotedForLog(userId)
            + " has its password in plain text; replace it with a hash from talvenor-order-server --hash-password");
    return lines;
}

// Whom logins are checked against, and the console lines that say so at start.
struct OpenedAccounts {
    std::shared_ptr<const AccountSource> source;
    std::vector<std::string> lines;
};

// The URI holds no password (DatabaseUri refuses one), so the console may show it whole.
OpenedAccounts openAccounts(const ServerOptions& options)
{
    if (accountsInDatabase(options)) {
        DatabaseUri uri(*options.accounts);
        std::string line = "accounts: the table accounts of " + uri.text() + ", read at each login";
        return {std::make_shared<const DatabaseAccounts>(std::move(uri)), {std::move(line)}};
    }
    Accounts accounts = options.accounts ? Accounts::load(*options.accounts) : Accounts::demo();
    std::vector<std::string> lines{"accounts: " + accountsText(options, accounts)};
    // The demonstration accounts are known to everyone anyway.
    if (options.accounts) {
        for (std::string& line : plainTextWarnings(accounts))
            lines.push_back(std::move(line));
    }
    return {std::make_shared<const Accounts>(std::move(accounts)), std::move(lines)};
}

// Long enough for a reader of standard error to take every held report; one that has stopped
// reading must not keep the process from ending.
constexpr auto heldReportsPatience = std::chrono::seconds(10);

int startUpFailure(const std::string& what)
{
    std::fprintf(stderr, "talvenor-order-server: %s\n", what.c_str());
    return 1;
}

// How long the database may take to connect, to answer or to commit before it counts as away.
constexpr auto databasePatience = std::chrono::seconds(5);

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

int runInitDatabase(const ServerOptions& options)
{
    try {
        std::puts(initDatabase(DatabaseUri(options.journal), databasePatience).c_str());
        return 0;
    } catch (const DatabaseError& error) {
        return startUpFailure(error.what());
    }
}

std::string databaseJournalText(const ServerOptions& options, const DatabaseTrades& trades)
{
    return "journal: the trades table of " + options.journal + " as server " + quotedForLog(trades.journal().server())
        + (options.fsync ? ", each pass committed durably (synchronous_commit on) before it is acknowledged"
                         : ", each pass committed before it is acknowledged")
        + "; spill file " + options.spillFile;
}

} // namespace

int main(int argc, char* argv[])
{
    openMissingStandardStreams();
    // A console that nobody reads any more must not end the server, nor --hash-password.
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
    if (commandLine.action == CommandLine::Action::InitDatabase)
        return runInitDatabase(options);
    const bool toDatabase = isDatabaseUri(options.journal);

    // One thread runs every connection, timer, signal and the database journal.
    asio::io_context context(1);
    Console console(context, STDOUT_FILENO);
    OpenedAccounts accounts;
    std::optional<Journal> journal;
    std::optional<FileTrades> fileTrades;
    std::optional<DatabaseTrades> databaseTrades;
    std::vector<std::string> spillLines;
    std::optional<ServerTls> tls;
    std::optional<LoginRecord> logins;
    try {
        if (options.tls)
            tls.emplace(*options.tls, std::chrono::system_clock::now());
        accounts = openAccounts(options);
        if (toDatabase) {
            const DatabaseUri uri(options.journal);
            // The table is checked before a spill file goes into it.
            databaseTrades.emplace(context, uri, options.serverName.value_or(hostName()), console, options.spillFile,
                DatabaseJournalSettings{.durable = options.fsync, .patience = databasePatience});
            if (options.loadSpill)
                spillLines = loadSpillAtStart(*options.loadSpill, uri, databasePatience);
            if (std::optional<std::string> notice = spillNotice(options.spillFile))
                spillLines.push_back(std::move(*notice));
        } else {
            journal.emplace(options.journal, options.fsync);
            fileTrades.emplace(context, *journal, console);
        }
        // With a database journal, the login record is kept next to the spill file, on this machine.
        logins.emplace(LoginRecord::pathNextTo(toDatabase ? options.spillFile : options.journal), options.loginWindow,
            options.fsync, std::chrono::system_clock::now());
        // Made now, so that no login pays for it.
        (void)dummyPasswordHash();
    } catch (const std::exception& error) {
        return startUpFailure(error.what());
    }
    TradeStore& store = toDatabase ? static_cast<TradeStore&>(*databaseTrades) : *fileTrades;
    OrderServer server(context, std::move(accounts.source), store, console,
        ConnectionTimeouts{options.idleTimeout, options.messageTimeout},
        ConnectionLimits(options.maxConnections, options.maxConnectionsPerPeer), &*logins, !options.tradesWithoutLogin,
        tls ? &*tls : nullptr);
    const asio::ip::tcp::endpoint endpoint(options.address, options.port);
    try {
        server.listen(endpoint);
    } catch (const std::system_error& error) {
        return startUpFailure("cannot listen on " + endpointText(endpoint) + ": " + listenFailureText(error.code()));
    }

    ServerSignals signals(context,
        {[&server](std::string_view name) { server.stop(name); },
            [&server, &options] {
                server.reopenJournal();
                server.reloadTls();
                if (!options.accounts)
                    return;
                if (accountsInDatabase(options)) {
                    server.log("accounts: nothing to read again; each login reads its row from the database");
                    return;
                }
                AccountsReload reload = reloadAccounts(*options.accounts);
                server.log(reload.consoleLine);
                if (!reload.accounts)
                    return;
                for (const std::string& line : plainTextWarnings(*reload.accounts))
                    server.log(line);
                server.replaceAccounts(std::make_shared<const Accounts>(std::move(*reload.accounts)));
            },
            [&server](std::string_view name) { server.log(ServerSignals::ignoredText(name)); }});
    // Once the server has stopped, the signals are waited for no more and the loop can end.
    server.whenStopped([&signals] { signals.cancel(); });

    console.line("talvenor-order-server listening on " + endpointText(server.localEndpoint()));
    if (tls) {
        for (const std::string& line : tls->consoleLines(std::chrono::system_clock::now()))
            console.line(line);
    }
    for (const std::string& line : accounts.lines)
        console.line(line);
    if (journal) {
        console.line("journal: " + journal->path()
            + (options.fsync ? ", each record made durable before it is acknowledged" : ""));
    } else {
        console.line(databaseJournalText(options, *databaseTrades));
    }
    for (const std::string& line : spillLines)
        console.line(line);
    for (const std::string& note : logins->notesFromOpening())
        console.line(note);
    if (journal && journal->tornTailBytes() != 0)
        console.line("journal: closed off a torn last line of " + std::to_string(journal->tornTailBytes()) + " bytes");
    console.flush();
    server.start();
    context.run();

    // What neither the journal nor the spill file could take goes to the operator's log, one JSON line each.
    const HeldReports& notKept = fileTrades ? fileTrades->held() : databaseTrades->notKept();
    if (!notKept.empty()) {
        (void)writeHeldReports(STDERR_FILENO, notKept, heldReportsPatience);
        return 1;
    }
    return 0;
}
