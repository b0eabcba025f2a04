/*
 * Runs the order server: it parses options, loads accounts, opens the journal, listens, then runs
 * the Qt event loop until a stop signal or a server failure. Option errors exit with 2, other
 * start-up failures with 1. A stop signal stops the server and exits with 0, and a reported
 * failure exits with 1. The start-up lines are printed only after listening has succeeded.
 */
#include "tools/order-server/accounts.h"
#include "tools/order-server/console.h"
#include "tools/order-server/journal.h"
#include "tools/order-server/orderserver.h"
#include "tools/order-server/serveroptions.h"
#include "tools/order-server/stopsignals.h"
#include "tools/order-server/textescaping.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

using namespace talvenor::orderserver;

namespace {

QString addressText(const QHostAddress& address, quint16 port)
{
    // IPv6 addresses are bracketed so the port separator cannot be mistaken for part of the
    // address.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

std::string accountsText(const ServerOptions& options, const Accounts& accounts)
{
    // For a file, only the count and path are printed. For the demonstration set, each user id is
    // listed with its trader type: the first after a space, the rest after ", ".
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

int startUpFailure(const char* what)
{
    // Start-up failures share one prefixed stderr line and exit status 1.
    std::fprintf(stderr, "talvenor-order-server: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // The plain poll() event dispatcher costs less per connection than the GLib one.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvenor-order-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALVENOR_VERSION));
    // A console that nobody reads any more must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    ServerOptions options;
    try {
        // parseServerOptions reports bad arguments as OptionsError. That exit uses status 2,
        // unlike the other start-up failures.
        options = parseServerOptions(QCoreApplication::arguments());
    } catch (const OptionsError& error) {
        std::fprintf(stderr, "talvenor-order-server: %s (see --help)\n", error.what());
        return 2;
    }

    std::optional<Accounts> accounts;
    std::optional<Journal> journal;
    try {
        // Account and journal errors arrive as std::exception and all end start-up, before
        // anything listens.
        accounts = options.accountsFile ? Accounts::load(*options.accountsFile) : Accounts::demo();
        journal.emplace(options.journalFile, options.fsync);
    } catch (const std::exception& error) {
        return startUpFailure(error.what());
    }

    Console console;
    // The accounts line is built now, because the next statement moves the accounts into the
    // handler.
    const std::string accountsLine = "accounts: " + accountsText(options, *accounts);
    OrderServer server(MessageHandler(std::move(*accounts)), *journal, console, options.idleTimeout);
    if (!server.listen(options.address, options.port)) {
        const QString failure = QStringLiteral("cannot listen on %1: %2")
                                    .arg(addressText(options.address, options.port), server.errorString());
        return startUpFailure(qPrintable(failure));
    }

    StopSignals stopSignals;
    // The server stops, with the signal's name, before the event loop is asked to exit with status
    // 0.
    QObject::connect(&stopSignals, &StopSignals::received, &server, [&server](const QString& name) {
        server.stop(name.toStdString());
        QCoreApplication::exit(0);
    });
    QObject::connect(&server, &OrderServer::failed, &server, [](const QString& reason) {
        std::fprintf(stderr, "talvenor-order-server: %s\n", qPrintable(reason));
        QCoreApplication::exit(1);
    });

    // The address and port printed are what the server reports after binding, not the options.
    console.line("talvenor-order-server listening on " + addressText(server.address(), server.port()).toStdString());
    console.line(accountsLine);
    console.line(
        "journal: " + journal->path() + (options.fsync ? ", each record made durable before it is acknowledged" : ""));
    // Flushed so the start-up lines appear before the event loop starts.
    console.flush();
    return QCoreApplication::exec();
}
