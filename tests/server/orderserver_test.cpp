// The order server as a program: its command line and start-up, its answers on the wire, its
// journal and console, and how it deals with peers that misbehave, with signals and with a
// journal it cannot write.

#include "serverprocess.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QByteArray demoTrade = wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001");

// Creates or truncates the file at path and writes contents; a failed QVERIFY here returns from
// this helper only, and the calling test carries on.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

// Each slot starts its own server process through ServerProcess, so no state passes from one test
// to the next; each _data slot feeds the slot of the same name, one row at a time.
class OrderServerTest : public QObject {
    Q_OBJECT

private slots:
    void firstLineNamesTheFreePortPicked();
    void startUpFailures_data();
    void startUpFailures();
    void portInUseIsAStartUpFailure();

    void logonRequestIsAnsweredAtOnce_data();
    void logonRequestIsAnsweredAtOnce();
    void logonRequestSplitBeforeThePasswordWaitsForIt();
    void tradeReportsAreCheckedAndJournaled_data();
    void tradeReportsAreCheckedAndJournaled();

    void peerBufferingTooMuchIsClosed();
    void idlePeerIsClosed();
    void stopSignalLeavesACompleteJournal_data();
    void stopSignalLeavesACompleteJournal();
    void journalThatCannotBeWrittenHoldsReportsUntilTheStop();
    void closedStandardOutputLeavesTheJournalAlone();
    void tornJournalLineIsClosedOffAndReported();
};

// The console's first line must name the port the server chose, and a logon on that port must be
// answered, which shows the printed port is the one actually listening.
void OrderServerTest::firstLineNamesTheFreePortPicked()
{
    ServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errors()));
    QCOMPARE(server.console().section(u'\n', 0, 0),
        QStringLiteral("talvenor-order-server listening on 127.0.0.1:%1").arg(server.port()));
    QCOMPARE(exchange(server.port(), wireBytes("35=A|553=trader|554=trader1")), wireBytes("35=LR|58=OK|9001=0|"));
}

// Exit code 2 marks a command line rejected before anything is opened; 1 marks one that was
// accepted but could not be carried out, such as a file that cannot be read or a listen that
// fails. ACCOUNTS is a placeholder that the test slot swaps for the temporary file's path.
void OrderServerTest::startUpFailures_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("accountsFile");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("malformed accounts line")
        << QStringList{QStringLiteral("--accounts"), QStringLiteral("ACCOUNTS")}
        << QByteArray("# traders\nalice:s3cret:0\nbob:s3cret\n") << 1
        << QStringLiteral("talvenor-order-server: ACCOUNTS:3: expected user:password:tradertype\n");
    QTest::newRow("trader type not a number")
        << QStringList{QStringLiteral("--accounts"), QStringLiteral("ACCOUNTS")} << QByteArray("alice:s3cret:x\n") << 1
        << QStringLiteral("talvenor-order-server: ACCOUNTS:1: the trader type is not a whole number\n");
    // An empty accountsFile column means no file is written, so the path given to the server does
    // not exist.
    QTest::newRow("accounts file missing")
        << QStringList{QStringLiteral("--accounts"), QStringLiteral("ACCOUNTS")} << QByteArray() << 1
        << QStringLiteral("talvenor-order-server: cannot read ACCOUNTS: No such file or directory\n");
    QTest::newRow("journal folder missing")
        << QStringList{QStringLiteral("--journal"), QStringLiteral("/nonexistent/trades.jsonl")} << QByteArray() << 1
        << QStringLiteral("talvenor-order-server: cannot open the journal /nonexistent/trades.jsonl: No such file "
                          "or directory\n");
    QTest::newRow("listen address not an address")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("example.org:9002")} << QByteArray() << 2
        << QStringLiteral("talvenor-order-server: --listen: \"example.org\" is not an IP address (see --help)\n");
    // 65536 is one past the largest port number, so it fails the range check rather than the
    // address check.
    QTest::newRow("listen port too large")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:65536")} << QByteArray() << 2
        << QStringLiteral(
               "talvenor-order-server: --listen: \"65536\" is not a port number (0 to 65535) (see --help)\n");
    // TEST-NET-1, an address no machine here holds.
    QTest::newRow("listen address not held")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("192.0.2.1:9002")} << QByteArray() << 1
        << QStringLiteral("talvenor-order-server: cannot listen on 192.0.2.1:9002: The address is not available\n");
    // Zero is refused on the command line, so it counts as a usage error with exit code 2.
    QTest::newRow("idle timeout zero") << QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("0")}
                                       << QByteArray() << 2
                                       << QStringLiteral("talvenor-order-server: --idle-timeout wants a whole "
                                                         "number of seconds above zero, not \"0\" (see --help)\n");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose")} << QByteArray() << 2
                                    << QStringLiteral(
                                           "talvenor-order-server: Unknown option 'verbose'. (see --help)\n");
}

void OrderServerTest::startUpFailures()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, accountsFile);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QTemporaryDir folder;
    const QString accounts = folder.filePath(QStringLiteral("accounts.txt"));
    // Only non-empty contents are written, which is what lets the missing-file row point at a path
    // where nothing exists.
    if (!accountsFile.isEmpty())
        writeFile(accounts, accountsFile);
    // Both the options and the expected message carry the ACCOUNTS placeholder, so the real path
    // appears in the comparison exactly as the server prints it.
    options.replaceInStrings(QStringLiteral("ACCOUNTS"), accounts);
    error.replace(QStringLiteral("ACCOUNTS"), accounts);

    ServerProcess server(options);
    // start() must fail; the exit code and standard error are checked afterwards, and an empty
    // console shows that nothing reaches standard output before a start-up failure.
    QVERIFY(!server.start());
    QCOMPARE(server.waitForExit(), exitCode);
    QCOMPARE(server.errors(), error);
    QCOMPARE(server.console(), QString());
}

void OrderServerTest::portInUseIsAStartUpFailure()
{
    // The first server picks a free port, and the second is told to listen on that same address,
    // so its bind must fail with exit code 1.
    ServerProcess first;
    QVERIFY(first.start());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(first.port());
    ServerProcess second({QStringLiteral("--listen"), address});
    QVERIFY(!second.start());
    QCOMPARE(second.waitForExit(), 1);
    QCOMPARE(second.errors(),
        QStringLiteral("talvenor-order-server: cannot listen on %1: The bound address is already in use\n")
            .arg(address));
}

void OrderServerTest::logonRequestIsAnsweredAtOnce_data()
{
    // Empty for the demonstration accounts.
    QTest::addColumn<QByteArray>("accountsFile");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logged");

    // As the client sends it: no SOH behind the password, and the connection stays open.
    QTest::newRow("demo normal trader") << QByteArray() << wireBytes("35=A|553=trader|554=trader1")
                                        << wireBytes("35=LR|58=OK|9001=0|")
                                        << QStringLiteral("login accepted: \"trader\", trader type 0");
    QTest::newRow("demo restricted trader")
        << QByteArray() << wireBytes("35=A|553=restricted|554=restricted1") << wireBytes("35=LR|58=OK|9001=1|")
        << QStringLiteral("login accepted: \"restricted\", trader type 1");
    // The password of the other demonstration account does not open this one, and the reply does
    // not say which of the two checks failed.
    QTest::newRow("wrong password") << QByteArray() << wireBytes("35=A|553=trader|554=restricted1")
                                    << wireBytes("35=LR|58=Unknown user id or wrong password|9001=0|")
                                    << QStringLiteral("login refused: wrong password for \"trader\"");
    QTest::newRow("unknown user") << QByteArray() << wireBytes("35=A|553=mallory|554=trader1")
                                  << wireBytes("35=LR|58=Unknown user id or wrong password|9001=0|")
                                  << QStringLiteral("login refused: unknown user id \"mallory\"");
    // Spaces around the fields are trimmed, and the password keeps a colon of its own, so here the
    // line is split at its first and last colons and yields trader type 2.
    QTest::newRow("accounts file") << QByteArray("# the only one\nj\xC3\xBCrgen : trader1:x : 2\n")
                                   << wireBytes("35=A|553=j\xC3\xBCrgen|554=trader1:x")
                                   << wireBytes("35=LR|58=OK|9001=2|")
                                   << QStringLiteral("login accepted: \"jürgen\", trader type 2");
    // Once an accounts file is given, the demonstration accounts are no longer known, so a
    // demonstration user is refused as unknown.
    QTest::newRow("demo account absent with a file")
        << QByteArray("alice:restricted1:0\n") << wireBytes("35=A|553=trader|554=trader1")
        << wireBytes("35=LR|58=Unknown user id or wrong password|9001=0|")
        << QStringLiteral("login refused: unknown user id \"trader\"");
}

void OrderServerTest::logonRequestIsAnsweredAtOnce()
{
    QFETCH(QByteArray, accountsFile);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logged);

    QTemporaryDir folder;
    QStringList options;
    // With no accounts file the server runs with its demonstration accounts.
    if (!accountsFile.isEmpty()) {
        options << QStringLiteral("--accounts") << folder.filePath(QStringLiteral("accounts.txt"));
        writeFile(options.last(), accountsFile);
    }
    ServerProcess server(options);
    QVERIFY(server.start());

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected());
    socket.write(request);
    QByteArray received;
    // QTRY_COMPARE evaluates the expression again until it matches or times out, so received
    // gathers a reply that may arrive over several reads.
    QTRY_COMPARE(received += socket.readAll(), reply);
    // The request has no terminator after the password, yet it is answered while the connection is
    // still open, so the server does not wait for the peer to close.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(server.waitForConsole(logged));
    // Neither demonstration password may appear anywhere in the console, whichever row ran.
    QVERIFY(!server.console().contains(QStringLiteral("trader1")));
    QVERIFY(!server.console().contains(QStringLiteral("restricted1")));
}

void OrderServerTest::logonRequestSplitBeforeThePasswordWaitsForIt()
{
    ServerProcess server;
    QVERIFY(server.start());
    QTcpSocket split;
    split.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(split.waitForConnected());
    split.write(wireBytes("35=A|553=trader"));
    // The first half is flushed before the other peer connects, so the server has it waiting to be
    // read while that exchange runs.
    QVERIFY(split.waitForBytesWritten());

    // Another peer's exchange lets the server read the first half meanwhile, most likely; an answer
    // to the half would show here or spoil the one reply expected at the end.
    QCOMPARE(exchange(server.port(), wireBytes("35=A|553=trader|554=trader1")), wireBytes("35=LR|58=OK|9001=0|"));
    // No bytes on the split connection means the server did not answer a logon that lacked its
    // password.
    QCOMPARE(split.bytesAvailable(), 0);

    // The second half begins with the separator the first half lacked, which completes the same
    // message the other peer sent.
    split.write(wireBytes("|554=trader1"));
    QByteArray received;
    QTRY_COMPARE(received += split.readAll(), wireBytes("35=LR|58=OK|9001=0|"));
}

void OrderServerTest::tradeReportsAreCheckedAndJournaled_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("logged");
    // Empty when nothing may be journaled.
    QTest::addColumn<QJsonObject>("fields");

    // Side 0 is logged as BUY.
    QTest::newRow("as the client sends it")
        << demoTrade << QStringLiteral("trade \"trader008KS001\": BUY 100 \"ABC\" at 12.5 for user \"trader\"")
        << QJsonObject{{"side", 0}, {"symbol", "ABC"}, {"volume", 100}, {"price", 12.5}, {"username", "trader"},
               {"clientOrderId", "trader008KS001"}};
    // The symbol holds a quote, a backslash and a non-ASCII letter. The log line escapes the quote
    // and the backslash, while the journal's JSON, once parsed, gives back the text as sent. Side
    // 1 is logged as SELL.
    QTest::newRow("texts that need escaping")
        << wireBytes("35=8|54=1|55=\"A\\B\xC3\x84|32=7|31=0.5|9003=j\xC3\xBCrgen|11=j\xC3\xBCrgen008KS002")
        << QStringLiteral("trade \"jürgen008KS002\": SELL 7 \"\\\"A\\\\BÄ\" at 0.5 for user \"jürgen\"")
        << QJsonObject{{"side", 1}, {"symbol", "\"A\\B\u00C4"}, {"volume", 7}, {"price", 0.5},
               {"username", "j\u00FCrgen"}, {"clientOrderId", "j\u00FCrgen008KS002"}};
    QTest::newRow("price not positive") << wireBytes("35=8|54=0|55=ABC|32=100|31=-1|9003=trader|11=trader008KS001")
                                        << QStringLiteral("Trade report rejected: price \"-1\" is not a finite "
                                                          "number above zero")
                                        << QJsonObject();
    // Dropping the last three bytes leaves the identifier "trader008KS": the user name and five
    // characters instead of eight, so the report is rejected.
    QTest::newRow("cut short") << demoTrade.left(demoTrade.size() - 3)
                               << QStringLiteral("Trade report rejected: client order identifier \"trader008KS\" "
                                                 "is not the user name followed by eight identifier characters")
                               << QJsonObject();
    // Bytes that are not valid UTF-8 make the server ignore the message outright, with nothing
    // journaled.
    QTest::newRow("invalid utf-8") << wireBytes("35=8|54=0|55=\xC0\xC1|32=1|31=1|9003=t|11=t008KS001")
                                   << QStringLiteral("message ignored: not valid UTF-8") << QJsonObject();
}

void OrderServerTest::tradeReportsAreCheckedAndJournaled()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, logged);
    QFETCH(QJsonObject, fields);

    ServerProcess server;
    QVERIFY(server.start());
    // Closing the connection ends the report.
    QVERIFY(sendAndClose(server.port(), report));
    // The journal is read only after the log line has appeared, so the test relies on the record
    // being written no later than that line.
    QVERIFY(server.waitForConsole(logged));

    const QList<QJsonObject> journal = server.journal();
    if (fields.isEmpty()) {
        QCOMPARE(journal.size(), 0);
        return;
    }
    QCOMPARE(journal.size(), 1);
    QJsonObject record = journal.first();
    // peer and received differ from run to run, so they are taken out and checked on their own;
    // what is left must equal fields exactly, with no extra keys.
    QVERIFY(record.take(QStringLiteral("peer")).toString().startsWith(QStringLiteral("127.0.0.1:")));
    const QDateTime received
        = QDateTime::fromString(record.take(QStringLiteral("received")).toString(), Qt::ISODateWithMs);
    QVERIFY(received.isValid());
    // The timestamp must parse as ISO 8601 with milliseconds and lie within one minute of the
    // current UTC time, in either direction.
    QVERIFY(qAbs(received.msecsTo(QDateTime::currentDateTimeUtc())) < 60 * 1000);
    QCOMPARE(record, fields);
}

void OrderServerTest::peerBufferingTooMuchIsClosed()
{
    ServerProcess server;
    QVERIFY(server.start());
    QTcpSocket flood;
    flood.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(flood.waitForConnected());
    // One MiB, sixteen times the 64 KiB a peer may buffer, with no complete message in it.
    flood.write(QByteArray(1024 * 1024, 'x'));

    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(server.waitForConsole(QStringLiteral("closed: more than 64 KiB without a whole message")));
    // Another peer is still answered afterwards, so only the flooding connection was closed.
    QCOMPARE(exchange(server.port(), wireBytes("35=A|553=trader|554=trader1")), wireBytes("35=LR|58=OK|9001=0|"));
}

void OrderServerTest::idlePeerIsClosed()
{
    // The idle timeout is one second, and the spy below waits up to five.
    ServerProcess server({QStringLiteral("--idle-timeout"), QStringLiteral("1")});
    QVERIFY(server.start());
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(silent.waitForConnected());
    // The spy is attached before the wait, so a disconnect that arrives while waiting is counted.
    QSignalSpy disconnected(&silent, &QTcpSocket::disconnected);

    QVERIFY(disconnected.wait(5000));
    QVERIFY(server.waitForConsole(QStringLiteral("closed: idle for 1 s")));
}

void OrderServerTest::stopSignalLeavesACompleteJournal_data()
{
    QTest::addColumn<int>("signal");
    // The name as it must appear in the console's last line.
    QTest::addColumn<QString>("name");

    QTest::newRow("SIGTERM") << SIGTERM << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << SIGINT << QStringLiteral("SIGINT");
}

void OrderServerTest::stopSignalLeavesACompleteJournal()
{
    QFETCH(int, signal);
    QFETCH(QString, name);

    ServerProcess server;
    QVERIFY(server.start());
    constexpr int trades = 20;
    for (int i = 0; i < trades; ++i)
        QVERIFY(sendAndClose(server.port(), demoTrade));
    // All twenty records must be on disk before the stop, so the count afterwards shows that the
    // stop neither lost nor repeated any of them.
    QVERIFY(server.waitForJournal(trades));
    QTcpSocket unfinished;
    unfinished.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(unfinished.waitForConnected());
    // The first twenty bytes of a report: an incomplete message that the stop must not journal.
    unfinished.write(demoTrade.left(20));
    QVERIFY(unfinished.waitForBytesWritten());

    // An orderly stop by either signal exits with 0.
    QCOMPARE(server.stop(signal), 0);
    // The last console line names the signal and the number of trades journaled, 20 here.
    QVERIFY(server.console().endsWith(
        QStringLiteral(" - stopped (%1); %2 trades journaled in this run\n").arg(name).arg(trades)));
    const QList<QJsonObject> journal = server.journal();
    QCOMPARE(journal.size(), trades);
    for (const QJsonObject& record : journal)
        QCOMPARE(record.value(QStringLiteral("clientOrderId")).toString(), QStringLiteral("trader008KS001"));
    // The stop also closes the connection that was holding the incomplete message.
    QTRY_COMPARE(unfinished.state(), QAbstractSocket::UnconnectedState);
}

void OrderServerTest::journalThatCannotBeWrittenHoldsReportsUntilTheStop()
{
    // /dev/full can be opened, but every write to it fails with ENOSPC, which the server reports
    // as "No space left on device".
    ServerProcess server({QStringLiteral("--journal"), QStringLiteral("/dev/full")});
    QVERIFY(server.start());
    QVERIFY(sendAndClose(server.port(), demoTrade));

    QVERIFY(server.waitForConsole(QStringLiteral("journal: cannot write to the journal /dev/full: No space left on "
                                                 "device; 1 reports held in memory, new connections refused")));
    // A trader's next Send fails visibly.
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, server.port());
    // Once the journal fails, new connections are refused; the wait is capped at 5 s.
    QVERIFY(!refused.waitForConnected(5000));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    // Stopping with reports still not journaled exits with 1.
    QCOMPARE(server.stop(), 1);
    // Nothing is acknowledged that the journal does not hold; the operator's log holds it instead.
    QVERIFY(!server.console().contains(QStringLiteral("trade \"")));
    QVERIFY(server.console().contains(QStringLiteral("1 reports not journaled, written to standard error")));
    // Standard error holds one JSON line per held report; splitting on '\n' gives that line plus
    // the empty rest after its newline, hence 2 for one report.
    const QList<QByteArray> lines = server.errors().toUtf8().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(record.value(QStringLiteral("clientOrderId")).toString(), QStringLiteral("trader008KS001"));
}

void OrderServerTest::closedStandardOutputLeavesTheJournalAlone()
{
    // Listening on LocalHost without a port picks a free one; the probe is closed so the server
    // can be given that port, because ServerProcess is not used here.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir folder;
    const QString journal = folder.filePath(QStringLiteral("trades.jsonl"));

    QProcess server;
    // The modifier runs in the child before the program starts, so the server begins with standard
    // output already closed.
    server.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
    server.start(QStringLiteral(TALVENOR_ORDER_SERVER),
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--journal"), journal});
    // The exchange is retried until the server listens, which also shows that a closed standard
    // output does not stop start-up.
    QTRY_COMPARE(exchange(port, wireBytes("35=A|553=trader|554=trader1")), wireBytes("35=LR|58=OK|9001=0|"));
    QVERIFY(sendAndClose(port, demoTrade));
    QFile file(journal);
    // The record is awaited on disk before the stop, so the stop cannot race with it.
    QTRY_VERIFY(file.size() > 0);
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished());
    // Even with no standard output to write its last line to, the server exits with 0.
    QCOMPARE(server.exitCode(), 0);

    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Exactly one record and its trailing newline, and the record opens with its received key.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.first().startsWith("{\"received\":"));
}

void OrderServerTest::tornJournalLineIsClosedOffAndReported()
{
    // What a kill in the middle of a write leaves: a last line without its newline.
    QTemporaryDir folder;
    const QString journal = folder.filePath(QStringLiteral("trades.jsonl"));
    // One whole line, then the 7 bytes {"recei with no newline after them.
    writeFile(journal, "{\"received\":\"2026-01-01T00:00:00Z\"}\n{\"recei");
    ServerProcess server({QStringLiteral("--journal"), journal});
    QVERIFY(server.start());
    // The console reports the torn piece by its length, 7 bytes here.
    QVERIFY(server.waitForConsole(QStringLiteral("\njournal: closed off a torn last line of 7 bytes\n")));

    // The next record starts on a line of its own.
    QVERIFY(sendAndClose(server.port(), demoTrade));
    // Three lines are expected: the old whole one, the torn one now ended, and the new record.
    QVERIFY(server.waitForJournal(3));
    const QList<QJsonObject> records = server.journal();
    // The torn line, ended but still not a record, comes back as an empty object at index 1.
    QVERIFY(records[1].isEmpty());
    QCOMPARE(records[2].value(QStringLiteral("symbol")).toString(), QStringLiteral("ABC"));
    // The torn line is reported once only.
    QCOMPARE(server.console().count(QStringLiteral("torn")), 1);
}

QTEST_GUILESS_MAIN(OrderServerTest)
#include "orderserver_test.moc"
