// The order server's logins as a program: passwords checked on workers so that nobody waits for
// another's login, guessing throttled per address, hashed and plain-text accounts, and the
// hashing command.

#include "serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <sys/socket.h>

namespace {

const QByteArray demoTrade = wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001");
const QByteArray demoLogon = wireBytes("35=A|553=trader|554=trader1");
const QByteArray wrongLogon = wireBytes("35=A|553=trader|554=guess");
const QByteArray demoLoginAccepted = wireBytes("35=LR|58=OK|9001=0|");
const QByteArray loginRefused = wireBytes("35=LR|58=Unknown user id or wrong password|9001=0|");

/// \brief Connections from one address that log in again each time their answer comes, so that
/// the server always has a login from them to check. Their answers count the password checks
/// done for them: the clock the other peers are measured by.
class LoginFlood {
public:
    LoginFlood(const char* source, quint16 port, int connections)
    {
        for (int i = 0; i < connections; ++i) {
            m_sockets.push_back(connectFrom(source, port));
            QTcpSocket* socket = m_sockets.back().get();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_pending[socket] += socket->readAll();
                while (m_pending[socket].count('\x01') >= 3) {
                    const qsizetype end = m_pending[socket].indexOf(demoLoginAccepted);
                    if (end < 0)
                        return;
                    m_pending[socket].remove(0, end + demoLoginAccepted.size());
                    ++m_answers;
                    socket->write(demoLogon);
                }
            });
            socket->write(demoLogon);
        }
    }

    [[nodiscard]] qsizetype answers() const { return m_answers; }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QHash<QTcpSocket*, QByteArray> m_pending;
    qsizetype m_answers = 0;
};

// Waits for the whole Login reply of a request sent before, letting the event loop run.
QByteArray waitForReply(QTcpSocket& socket, int timeoutMs = 10000)
{
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            return reply.count('\x01') >= 3;
        },
        timeoutMs);
    return reply;
}

// Sends \p bytes, ends the stream and waits for the server to close: it has handled the message.
// Waits in the event loop, so that the other peers of the test go on meanwhile.
bool sendAndWaitForTheClose(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!connected.wait(5000))
        return false;
    QSignalSpy written(&socket, &QTcpSocket::bytesWritten);
    socket.write(bytes);
    while (socket.bytesToWrite() > 0)
        if (!written.wait(5000))
            return false;
    ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
    return !disconnected.isEmpty() || disconnected.wait(5000);
}

QString hashOf(const QByteArray& passwordLine)
{
    QProcess command;
    command.start(QStringLiteral(TALVENOR_ORDER_SERVER), {QStringLiteral("--hash-password")});
    if (!command.waitForStarted())
        return {};
    command.write(passwordLine);
    command.closeWriteChannel();
    if (!command.waitForFinished(10000) || command.exitCode() != 0)
        return {};
    return QString::fromUtf8(command.readAllStandardOutput()).trimmed();
}

} // namespace

class OrderServerLoginTest : public QObject {
    Q_OBJECT

private slots:
    void slowHashNeverStallsAnotherPeer();
    void throttlingHoldsOneAddressAndNotAnother();
    void throttledPeerIsNotClosedForTheServersOwnDelay();
    void hashedAndPlainTextAccountsBothLogIn();
    void noLoginIsLoggedAfterTheStop();
    void userIdAndPasswordAreComparedExactly();
};

void OrderServerLoginTest::slowHashNeverStallsAnotherPeer()
{
    ServerProcess server;
    QVERIFY(server.start());
    // As many logins waiting from one address as connections; each check takes tens of ms.
    LoginFlood flood("127.0.0.2", server.port(), 16);
    QVERIFY(QTest::qWaitFor([&] { return flood.answers() >= 10; }, 20000));

    // Trade reports are journaled in the meantime, one after another, none waiting for a check.
    constexpr int trades = 20;
    qsizetype before = flood.answers();
    for (int i = 0; i < trades; ++i)
        QVERIFY(sendAndWaitForTheClose(server.port(), demoTrade));
    QVERIFY(server.waitForJournal(trades));
    const qsizetype duringTrades = flood.answers() - before;

    // Another address's login waits for about one check (a worker is the flood's at most), not for
    // the flood's queue of them.
    const std::unique_ptr<QTcpSocket> other = connectFrom("127.0.0.3", server.port());
    before = flood.answers();
    other->write(demoLogon);
    QCOMPARE(waitForReply(*other), demoLoginAccepted);
    const qsizetype duringLogin = flood.answers() - before;

    // Not measurements: the flood's answers are the clock. Checked on the I/O thread, a check
    // would hold up each trade; checked in the order they came, the login would wait while most
    // of the 16 connections were answered.
    QVERIFY2(duringTrades <= trades / 4,
        qPrintable(QStringLiteral("%1 flood answers during %2 trades").arg(duringTrades).arg(trades)));
    QVERIFY2(duringLogin <= 5, qPrintable(QStringLiteral("%1 flood answers before the login").arg(duringLogin)));
}

void OrderServerLoginTest::throttlingHoldsOneAddressAndNotAnother()
{
    ServerProcess server;
    QVERIFY(server.start());
    const QString started = QStringLiteral("127.0.0.2:%1 logins from 127.0.0.2 throttled after 5 failures in a row");
    const std::unique_ptr<QTcpSocket> guesser = connectFrom("127.0.0.2", server.port());
    const std::unique_ptr<QTcpSocket> other = connectFrom("127.0.0.3", server.port());

    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 5; ++i)
            QCOMPARE(askAndWait(*guesser, wrongLogon), loginRefused);
        QVERIFY(server.waitForConsole(started.arg(guesser->localPort())));

        // The sixth guess waits about a second; another address is answered meanwhile.
        QElapsedTimer waited;
        waited.start();
        guesser->write(wrongLogon);
        QCOMPARE(askAndWait(*other, demoLogon), demoLoginAccepted);
        const qint64 otherAnswered = waited.elapsed();
        QCOMPARE(waitForReply(*guesser), loginRefused);
        const qint64 guesserAnswered = waited.elapsed();
        QVERIFY2(guesserAnswered >= 900 && otherAnswered < guesserAnswered,
            qPrintable(QStringLiteral("other answered after %1 ms, the guesser after %2 ms")
                           .arg(otherAnswered)
                           .arg(guesserAnswered)));

        // The console says it once, not once a guess.
        QCOMPARE(server.console().count(QStringLiteral("throttled after")), round);
        // A success, once its own delay is over, starts the count again.
        QCOMPARE(askAndWait(*guesser, demoLogon, 10000), demoLoginAccepted);
    }
}

void OrderServerLoginTest::throttledPeerIsNotClosedForTheServersOwnDelay()
{
    ServerProcess server({QStringLiteral("--idle-timeout"), QStringLiteral("1"), QStringLiteral("--message-timeout"),
        QStringLiteral("1")});
    QVERIFY(server.start());
    const std::unique_ptr<QTcpSocket> guesser = connectFrom("127.0.0.2", server.port());
    for (int i = 0; i < 5; ++i)
        QCOMPARE(askAndWait(*guesser, wrongLogon), loginRefused);
    // The answers wait 1 s, then 2 s: as long as both timeouts and longer.
    QCOMPARE(askAndWait(*guesser, wrongLogon), loginRefused);
    QCOMPARE(askAndWait(*guesser, demoLogon), demoLoginAccepted);
    QCOMPARE(guesser->state(), QAbstractSocket::ConnectedState);
    QVERIFY(!server.console().contains(QStringLiteral("closed:")));

    // The idle time starts again from the answer.
    QSignalSpy disconnected(guesser.get(), &QTcpSocket::disconnected);
    QVERIFY(disconnected.wait(5000));
    QVERIFY(server.waitForConsole(QStringLiteral("closed: idle for 1 s")));
}

void OrderServerLoginTest::hashedAndPlainTextAccountsBothLogIn()
{
    const QString hash = hashOf("s3cret\n");
    QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));

    const QTemporaryDir folder;
    const QString accounts = folder.filePath(QStringLiteral("accounts"));
    {
        QFile file(accounts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("alice:" + hash.toUtf8() + ":0\nbob:b0b-pass:1\n");
    }
    ServerProcess started({QStringLiteral("--accounts"), accounts});
    QVERIFY2(started.start(), qPrintable(started.errors()));
    QVERIFY(started.waitForConsole(QStringLiteral("accounts: 2 from ")));
    const QString console = started.console();
    QVERIFY(console.contains(QStringLiteral("\naccounts: \"bob\" has its password in plain text; replace it with a "
                                            "hash from talvenor-order-server --hash-password\n")));
    QCOMPARE(console.count(QStringLiteral("in plain text")), 1);
    QVERIFY(!console.contains(QStringLiteral("b0b-pass")));

    const quint16 port = started.port();
    QCOMPARE(exchange(port, wireBytes("35=A|553=alice|554=s3cret")), wireBytes("35=LR|58=OK|9001=0|"));
    QCOMPARE(exchange(port, wireBytes("35=A|553=bob|554=b0b-pass")), wireBytes("35=LR|58=OK|9001=1|"));
    // The peer cannot tell an unknown user id from a wrong password; the console can.
    QCOMPARE(exchange(port, wireBytes("35=A|553=alice|554=b0b-pass")), loginRefused);
    QCOMPARE(exchange(port, wireBytes("35=A|553=mallory|554=s3cret")), loginRefused);
    QVERIFY(started.waitForConsole(QStringLiteral("login refused: unknown user id \"mallory\"")));
    QVERIFY(started.console().contains(QStringLiteral("login refused: wrong password for \"alice\"")));
    QVERIFY(!started.console().contains(QStringLiteral("s3cret")));
}

void OrderServerLoginTest::noLoginIsLoggedAfterTheStop()
{
    ServerProcess server;
    QVERIFY(server.start());
    // Both workers always hold a check when the stop comes.
    LoginFlood first("127.0.0.2", server.port(), 4);
    LoginFlood second("127.0.0.3", server.port(), 4);
    QVERIFY(QTest::qWaitFor([&] { return first.answers() + second.answers() >= 4; }, 20000));

    QCOMPARE(server.stop(SIGTERM), 0);
    // A check that ends after the stop answers nobody: its connection is closed already.
    const QStringList lines = server.console().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.last().endsWith(QStringLiteral(" - stopped (SIGTERM); 0 trades journaled in this run")),
        qPrintable(lines.last()));
}

void OrderServerLoginTest::userIdAndPasswordAreComparedExactly()
{
    // A hashed password with blanks around it, and a plain-text account with blanks around its
    // parts in the file, which the file's reader drops.
    const QString hash = hashOf(" pw \n");
    QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));
    const QTemporaryDir folder;
    const QString accounts = folder.filePath(QStringLiteral("accounts"));
    {
        QFile file(accounts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("alice:" + hash.toUtf8() + ":0\n  trader : trader1 : 0  \n");
    }
    ServerProcess server({QStringLiteral("--accounts"), accounts});
    QVERIFY2(server.start(), qPrintable(server.errors()));

    const struct {
        const char* request;
        bool accepted;
    } rows[] = {
        {"35=A|553=alice|554= pw ", true},
        {"35=A|553=alice|554=pw", false},
        {"35=A|553=alice|554= pw", false},
        {"35=A|553=trader|554=trader1", true},
        // As the client sends a blank typed after the user id: refused at once, not accepted for
        // "trader" and then followed by Trade reports that name "trader ".
        {"35=A|553=trader |554=trader1", false},
        {"35=A|553= trader|554=trader1", false},
        {"35=A|553=trader|554=trader1 ", false},
    };
    for (const auto& row : rows)
        QVERIFY2(exchange(server.port(), wireBytes(row.request)) == (row.accepted ? demoLoginAccepted : loginRefused),
            row.request);
    QVERIFY(server.waitForConsole(QStringLiteral("login refused: unknown user id \"trader \"")));
    QVERIFY(server.console().contains(QStringLiteral("login refused: unknown user id \" trader\"")));
}

QTEST_GUILESS_MAIN(OrderServerLoginTest)
#include "orderserver_login_test.moc"
