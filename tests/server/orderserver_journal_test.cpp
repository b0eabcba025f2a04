// The order server's journal as a program: on a file system that is really full, rotated away
// under it, and the signals an operator sends.

#include "serverprocess.h"
#include "smallfilesystem.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

QByteArray tradeNumbered(int number)
{
    return wireBytes(QStringLiteral("35=8|54=0|55=ABC|32=%1|31=12.5|9003=trader|11=trader008KS001")
                         .arg(number + 1)
                         .toLatin1()
                         .constData());
}

} // namespace

class OrderServerJournalTest : public QObject {
    Q_OBJECT

private slots:
    void fullDiskRefusesTheStart();
    void fullDiskHoldsReportsAndGoesOnOnceThereIsRoom();
    void rotationByRenamingLosesNothing();
    void signalsThatDoNotStop();
    void signalsThatStopDrain_data();
    void signalsThatStopDrain();
};

void OrderServerJournalTest::fullDiskRefusesTheStart()
{
    const talvenor::test::SmallFileSystem disk(256 * 1024);
    if (!disk.mounted())
        QSKIP(disk.why().c_str());
    QVERIFY(disk.fill());
    const QString journal = QString::fromStdString(disk.path("trades.jsonl"));

    // Not started, rather than started and then stopped by the first trade it could not keep.
    ServerProcess refused({QStringLiteral("--journal"), journal});
    QVERIFY(!refused.start());
    QCOMPARE(refused.waitForExit(), 1);
    QCOMPARE(refused.errors(),
        QStringLiteral("talvenor-order-server: cannot reserve room for a record in the journal %1: No space left on "
                       "device\n")
            .arg(journal));
    QCOMPARE(refused.console(), QString());

    disk.freeUp();
    ServerProcess started({QStringLiteral("--journal"), journal});
    QVERIFY2(started.start(), qPrintable(started.errors()));
    QVERIFY(sendAndClose(started.port(), wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001")));
    QVERIFY(started.waitForJournal(1));
    QCOMPARE(started.stop(), 0);
}

void OrderServerJournalTest::fullDiskHoldsReportsAndGoesOnOnceThereIsRoom()
{
    const talvenor::test::SmallFileSystem disk(512 * 1024);
    if (!disk.mounted())
        QSKIP(disk.why().c_str());
    const QString journal = QString::fromStdString(disk.path("trades.jsonl"));
    // Every report comes from one address, faster than a loaded machine may let the server read
    // them; the limit of connections from one address would close some unread.
    ServerProcess server(
        {QStringLiteral("--journal"), journal, QStringLiteral("--max-connections-per-peer"), QStringLiteral("100000")});
    QVERIFY2(server.start(), qPrintable(server.errors()));
    QVERIFY(disk.fill());

    // The room reserved at the start takes a few hundred records; then the disk is full.
    const QString held = QStringLiteral("reports held in memory, new connections refused");
    int sent = 0;
    while (!server.console().contains(held) && sent < 5000) {
        // A report whose connection the pause reset from the listen backlog was never received.
        if (!sendAndSeeTaken(server.port(), tradeNumbered(sent)))
            break;
        ++sent;
        QTest::qWait(0);
    }
    QVERIFY(server.waitForConsole(held));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(!refused.waitForConnected(5000));

    disk.freeUp();
    QVERIFY(server.waitForConsole(QStringLiteral("accepting connections again"), 20000));
    QVERIFY(sendAndClose(server.port(), tradeNumbered(sent)));
    ++sent;
    QVERIFY2(server.waitForJournal(sent),
        qPrintable(QStringLiteral("%1 sent, %2 journaled; %3")
                       .arg(sent)
                       .arg(server.journal().size())
                       .arg(server.console()
                                .split(QLatin1Char('\n'))
                                .filter(QRegularExpression(QStringLiteral("^(?!.*BUY)")))
                                .join(QLatin1Char('\n')))));
    QCOMPARE(server.stop(), 0);
    // Every report, once (connections sent one after the other may still be read in another order).
    QList<qint64> volumes;
    for (const QJsonObject& record : server.journal())
        volumes.append(record.value(QStringLiteral("volume")).toInteger());
    std::sort(volumes.begin(), volumes.end());
    QCOMPARE(volumes.size(), sent);
    for (int i = 0; i < sent; ++i)
        QCOMPARE(volumes[i], i + 1);
    QCOMPARE(server.errors(), QString());
}

void OrderServerJournalTest::rotationByRenamingLosesNothing()
{
    ServerProcess server;
    QVERIFY(server.start());
    const QString journal = server.journalPath();
    for (int i = 0; i < 3; ++i)
        QVERIFY(sendAndClose(server.port(), tradeNumbered(i)));
    QVERIFY(server.waitForJournal(3));

    QVERIFY(QFile::rename(journal, journal + QStringLiteral(".1")));
    server.signal(SIGHUP);
    QVERIFY(server.waitForConsole(QStringLiteral("journal: reopened ") + journal));
    for (int i = 3; i < 5; ++i)
        QVERIFY(sendAndClose(server.port(), tradeNumbered(i)));
    QVERIFY(server.waitForJournal(2));
    QCOMPARE(server.stop(), 0);

    QFile rotated(journal + QStringLiteral(".1"));
    QVERIFY(rotated.open(QIODevice::ReadOnly));
    QCOMPARE(rotated.readAll().count('\n'), 3);
    QCOMPARE(server.journal().size(), 2);
    QVERIFY(server.console().contains(QStringLiteral("5 trades journaled in this run")));
}

void OrderServerJournalTest::signalsThatDoNotStop()
{
    ServerProcess server;
    QVERIFY(server.start());
    for (const int signal : {SIGUSR1, SIGUSR2, SIGPIPE, SIGHUP})
        server.signal(signal);
    QVERIFY(server.waitForConsole(QStringLiteral("SIGUSR2 ignored; SIGTERM stops the server")));
    QVERIFY(server.waitForConsole(QStringLiteral("journal: reopened")));
    QVERIFY(sendAndClose(server.port(), tradeNumbered(0)));
    QVERIFY(server.waitForJournal(1));
    QVERIFY(server.console().contains(QStringLiteral("SIGUSR1 ignored")));
    QCOMPARE(server.stop(), 0);
}

void OrderServerJournalTest::signalsThatStopDrain_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT") << SIGINT << QStringLiteral("SIGINT");
    QTest::newRow("SIGQUIT") << SIGQUIT << QStringLiteral("SIGQUIT");
    QTest::newRow("SIGTERM") << SIGTERM << QStringLiteral("SIGTERM");
}

void OrderServerJournalTest::signalsThatStopDrain()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    ServerProcess server;
    QVERIFY(server.start());
    // Reports sent and closed right before the signal are read and journaled before the stop.
    for (int i = 0; i < 5; ++i)
        QVERIFY(sendAndClose(server.port(), tradeNumbered(i)));
    QCOMPARE(server.stop(signal), 0);
    QCOMPARE(server.journal().size(), 5);
    QVERIFY(server.console().contains(QStringLiteral("stopped (%1); 5 trades journaled in this run").arg(name)));
}

QTEST_GUILESS_MAIN(OrderServerJournalTest)
#include "orderserver_journal_test.moc"
