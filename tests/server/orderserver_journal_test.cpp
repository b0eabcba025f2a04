// The order server's journal as a program, on a file system that is really full.

#include "serverprocess.h"
#include "smallfilesystem.h"

#include <QTest>

class OrderServerJournalTest : public QObject {
    Q_OBJECT

private slots:
    void fullDiskRefusesTheStart();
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

QTEST_GUILESS_MAIN(OrderServerJournalTest)
#include "orderserver_journal_test.moc"
